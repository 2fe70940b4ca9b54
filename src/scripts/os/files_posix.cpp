// Files and folders, POSIX flavour.
#include "scripts/os/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "scripts/os/files_posix_detail.h"

namespace scripts::os {

using detail::to_status;

// Closes any handle held before taking the other's; the other is left at -1, so only one owner
// ever closes it, and a self-move closes nothing.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0)
            ::close(handle_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

File::~File() {
    if (handle_ >= 0)
        ::close(handle_);
}

void change_directory(const std::string& path) {
    if (::chdir(path.c_str()) != 0)
        throw OsError(errno, path);
}

std::ptrdiff_t read_at(const File& file, std::uint64_t offset, char* buffer, std::size_t size,
                       int& error_number) {
    // pread leaves the file position unchanged; a call interrupted by a signal (EINTR) is tried
    // again, and any other failure returns -1 with errno copied out.
    while (true) {
        const ssize_t got = ::pread(file.handle(), buffer, size, static_cast<off_t>(offset));
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            error_number = errno;
            return -1;
        }
    }
}

} // namespace scripts::os
