// A scratch folder for the tests, the same on every platform: its name holds a letter outside
// ASCII, and names given as text are UTF-8 (std::filesystem would read a plain string in the ANSI
// code page on Windows).
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace test_support {

namespace fs = std::filesystem;

inline fs::path utf8_path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::random_device random;
        for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
            const fs::path candidate =
                fs::temp_directory_path() /
                utf8_path("porvane-test-\xC3\xBC-" + std::to_string(random()) + std::to_string(random()));
            // Made here and now, not found: another test's folder is never taken over.
            if (fs::create_directory(candidate))
                path_ = candidate;
        }
        if (path_.empty())
            throw std::runtime_error("cannot make a scratch folder");
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const fs::path& path() const { return path_; }

    // Writes a file below the folder, making the folders on its way.
    fs::path write(const fs::path& relative, const std::string& content) const {
        fs::path file = path_ / relative;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    // `relative_utf8` has "/" between folders.
    fs::path write(const std::string& relative_utf8, const std::string& content) const {
        return write(utf8_path(relative_utf8), content);
    }
    fs::path write(const char* relative_utf8, const std::string& content) const {
        return write(utf8_path(relative_utf8), content);
    }

    fs::path folder(const fs::path& relative) const {
        fs::create_directories(path_ / relative);
        return path_ / relative;
    }

  private:
    fs::path path_;
};

} // namespace test_support
