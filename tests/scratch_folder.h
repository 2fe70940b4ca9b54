// A scratch folder for the tests on every system, and UTF-8 text to and from paths.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace test_files {

namespace fs = std::filesystem;

// UTF-8 text as a path; std::filesystem on Windows reads a plain std::string in the ANSI code page.
inline fs::path utf8_path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// The path as UTF-8, with the system's own separators.
inline std::string utf8_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A fresh folder under the temporary folder, with a name outside ASCII, removed with its content.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() /
                utf8_path("porvane-test-\xC3\xBC-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

    // `relative` is UTF-8 with "/" between folders.
    fs::path write(const std::string& relative, const std::string& content) const {
        const fs::path file = path_ / utf8_path(relative);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

  private:
    fs::path path_;
};

} // namespace test_files
