// Thin layer over the operating system's files and folders, used by the serving side.
//
// Every OS flavour fills FileStatus (kind, size, modification time to the nanosecond, and an
// identity that tells a replaced file from the original: the inode on POSIX, the file index on
// Windows; 0 where the system has none) and FolderEntry (name, link and folder flags, and the
// entry's own size and modification time, of the link itself for a link). Fields a flavour
// cannot fill stay 0; answers only grow less precise.
#pragma once

#include <cstddef>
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
    std::uint64_t volume_id = 0;   // the volume it lies on (with file_id, one object of the system)
};

// The working directory of the whole process. Throws OsError naming the folder.
void change_directory(const std::string& path);

// Reads up to `size` bytes of an open file from `offset`, leaving no position behind, so that a
// file can be read in pieces from a handle held for it: how many were read, 0 at the end of the
// file, -1 with `error_number` on a read error.
std::ptrdiff_t read_at(const File& file, std::uint64_t offset, char* buffer, std::size_t size,
                       int& error_number);

} // namespace scripts::os
