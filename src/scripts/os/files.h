// Thin layer over the operating system's files and folders, used by the serving side.
//
// Every OS flavour fills FileStatus (kind, size, modification time to the nanosecond, and an
// identity that tells a replaced file from the original: the inode on POSIX, the file index on
// Windows; 0 where the system has none) and FolderEntry (name, link and folder flags, and the
// entry's own size and modification time, of the link itself for a link). Fields a flavour
// cannot fill stay 0; answers only grow less precise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scripts/os/error.h"

namespace scripts::os {

// Sole owner of one open file handle; closes it when destroyed.
class File {
  public:
    File() = default;
    explicit File(int handle) : handle_(handle) {}
    File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const { return handle_ >= 0; }
    int handle() const { return handle_; }

  private:
    int handle_ = -1;
};

enum class FileKind { regular, folder, other };

struct FileStatus {
    FileKind kind = FileKind::other;
    std::uint64_t size_bytes = 0;
    std::int64_t modified_unix_s = 0;
    std::uint32_t modified_ns = 0; // the part of the modification time below a second
    std::uint64_t file_id = 0;     // the file's identity on its volume; 0 when unknown
};

// The working directory of the whole process. Throws OsError naming the folder.
void change_directory(const std::string& path);

// The absolute working directory, or the error number.
struct PathResult {
    std::string path;
    int error_number = 0;
};
PathResult current_directory();

// The absolute path with every link, "." and ".." resolved; the target must exist.
PathResult real_path(const std::string& path);

// Status of what `path` names, following links; nullopt with `error_number` set on failure.
std::optional<FileStatus> file_status(const std::string& path, int& error_number);

// Opens a file for reading; never blocks on a FIFO. Not open, with `error_number`, on failure.
File open_for_reading(const std::string& path, int& error_number);

// Status of an open file.
std::optional<FileStatus> file_status(const File& file, int& error_number);

struct FolderEntry {
    std::string name;
    bool is_link = false;
    bool is_folder = false; // of the entry itself, not of a link's target
    std::uint64_t size_bytes = 0;
    std::int64_t modified_unix_s = 0;
};

// The entries of a folder, without "." and "..". nullopt with `error_number` on failure.
std::optional<std::vector<FolderEntry>> folder_entries(const std::string& path, int& error_number);

} // namespace scripts::os
