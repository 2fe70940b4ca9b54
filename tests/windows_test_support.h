// Helpers for the Windows tests: UTF-8 paths and a scratch folder with a name outside ASCII, beside
// the loopback client and the recorder of "Server Status" messages that every platform's tests use.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "loopback_client.h"
#include "scripts/http_server.h"
#include "status_recorder.h"

namespace windows_test {

namespace fs = std::filesystem;

// UTF-8 text as a path; std::filesystem on Windows reads a plain std::string in the ANSI code page.
inline fs::path utf8_path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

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

// The loopback client and the status recorder, shared with the other platforms' tests.
using test_support::BusyPort;
using test_support::ClientSocket;
using test_support::connect_loopback;
using test_support::get;
using test_support::is_accepting;
using test_support::round_trip;
using test_support::StatusRecorder;

} // namespace windows_test
