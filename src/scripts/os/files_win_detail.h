// What the Windows file layers share: Win32 errors as C runtime numbers, the checked conversion of
// program paths to Win32 paths and back, and the status of an open handle.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scripts/os/files.h"

namespace scripts::os::detail {

// Win32 error codes to the C runtime numbers the serving side looks at.
int error_number_of(DWORD code);

// The Win32 form of a program path, or the error number for a path that must not be opened. Only
// plain drive paths ("C:/a"), UNC paths ("//server/share/a") and relative paths are taken; the
// "\\?\" and "\\.\" namespaces, which skip Windows' own checks, are not, and neither is a name
// that Windows would read as another (a stream, a device, trailing dots or blanks).
struct NativePath {
    std::wstring path;
    int error_number = 0;
};
NativePath to_native(std::string_view path);

// The program's form of a path that Windows handed out: no "\\?\" prefix, "/" as separator;
// nullopt when UTF-8 cannot carry it.
std::optional<std::string> from_native(std::wstring path);

// FILETIME counts 100 ns steps from 1601; Unix time seconds from 1970.
struct UnixTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};
UnixTime unix_time_of(const FILETIME& time);

std::uint64_t join(DWORD high, DWORD low);

// The final path of what `handle` holds, every link resolved, in the program's form; nullopt with
// `error_number` when the system cannot tell it.
std::optional<std::string> final_path_of(HANDLE handle, int& error_number);

// Status of an open handle; a pipe or a device counts as other.
std::optional<FileStatus> status_of(HANDLE handle, int& error_number);

} // namespace scripts::os::detail
