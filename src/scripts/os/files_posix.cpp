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

PathResult current_directory() {
    // getcwd(nullptr, 0) allocates as much as the path needs; no fixed buffer on a small stack.
    std::unique_ptr<char, decltype(&std::free)> path(::getcwd(nullptr, 0), &std::free);
    if (!path)
        return {{}, errno};
    return {path.get(), 0};
}

PathResult real_path(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return {{}, errno};
    return {resolved.get(), 0};
}

std::optional<FileStatus> file_status(const std::string& path, int& error_number) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        error_number = errno;
        return std::nullopt;
    }
    return to_status(info);
}

File open_for_reading(const std::string& path, int& error_number) {
    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.is_open())
        error_number = errno;
    return file;
}

std::optional<FileStatus> file_status(const File& file, int& error_number) {
    struct stat info {};
    if (::fstat(file.handle(), &info) != 0) {
        error_number = errno;
        return std::nullopt;
    }
    return to_status(info);
}

std::ptrdiff_t read_at(const File& file, std::uint64_t offset, char* buffer, std::size_t size,
                       int& error_number) {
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

std::optional<std::vector<FolderEntry>> folder_entries(const std::string& path, int& error_number) {
    struct CloseFolder {
        void operator()(DIR* folder) const { ::closedir(folder); }
    };
    std::unique_ptr<DIR, CloseFolder> folder(::opendir(path.c_str()));
    if (!folder) {
        error_number = errno;
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            errno = 0;
            continue;
        }
        FolderEntry item{std::string(name), entry->d_type == DT_LNK, entry->d_type == DT_DIR};
        // Relative to the open folder: no path to build, and no link in the path is followed.
        struct stat info {};
        if (::fstatat(::dirfd(folder.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            item.is_link = S_ISLNK(info.st_mode);
            item.is_folder = S_ISDIR(info.st_mode);
            item.size_bytes = static_cast<std::uint64_t>(info.st_size);
            item.modified_unix_s = static_cast<std::int64_t>(info.st_mtim.tv_sec);
        }
        entries.push_back(std::move(item));
        errno = 0;
    }
    if (errno != 0) {
        error_number = errno;
        return std::nullopt;
    }
    return entries;
}

} // namespace scripts::os
