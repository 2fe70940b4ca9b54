// What the POSIX file layers share: the status of a file as the serving side reads it.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "scripts/os/files.h"

namespace scripts::os::detail {

inline FileStatus to_status(const struct stat& info) {
    FileStatus status;
    status.kind = S_ISREG(info.st_mode)   ? FileKind::regular
                  : S_ISDIR(info.st_mode) ? FileKind::folder
                                          : FileKind::other;
    status.size_bytes = static_cast<std::uint64_t>(info.st_size);
    status.modified_unix_s = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    status.modified_ns = static_cast<std::uint32_t>(info.st_mtim.tv_nsec);
    status.file_id = static_cast<std::uint64_t>(info.st_ino);
    status.volume_id = static_cast<std::uint64_t>(info.st_dev);
    return status;
}

} // namespace scripts::os::detail
