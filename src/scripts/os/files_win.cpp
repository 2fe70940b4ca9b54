// Files and folders, Windows flavour: wide-character Win32 calls behind the UTF-8 paths of the
// program. Paths handed out use "/" as separator, so the serving side joins and compares them the
// same way on every system.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "scripts/os/files.h"
#include "scripts/os/files_win_detail.h"
#include "scripts/os/wide_text_win.h"

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <memory>

namespace scripts::os {

namespace detail {

// Win32 error codes to the C runtime numbers the serving side looks at (EACCES: 403, the rest: 404).
int error_number_of(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_NOT_READY:
        return ENOENT;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANT_ACCESS_FILE:
        return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    default:
        return EIO;
    }
}

} // namespace detail

namespace {

using detail::error_number_of;
using detail::from_native;
using detail::join;
using detail::NativePath;
using detail::status_of;
using detail::to_native;
using detail::unix_time_of;

int last_error_number() {
    return error_number_of(GetLastError());
}

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and the superscript digits), CONIN$, CONOUT$: Windows
// opens a device for these in any folder, also with an extension ("nul.txt") or trailing blanks.
bool is_device_name(std::wstring_view name) {
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ')
        name.remove_suffix(1);
    std::wstring upper(name);
    for (auto& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL" || upper == L"CONIN$" ||
        upper == L"CONOUT$")
        return true;
    if (upper.size() == 4 && (upper.starts_with(L"COM") || upper.starts_with(L"LPT"))) {
        const wchar_t digit = upper[3];
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
               digit == L'\u00B3';
    }
    return false;
}

// A name that Windows would read as something else than itself: a stream ("a.txt::$DATA"), a
// drive ("C:"), a wildcard, a device, or a name whose trailing dots and blanks Windows drops
// (".. " would climb, "a.txt." would open "a.txt").
bool is_altered_name(std::wstring_view name) {
    if (name == L"." || name == L"..")
        return false;
    for (const wchar_t c : name) {
        if (c < 32 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' || c == L'*')
            return true;
    }
    return name.back() == L'.' || name.back() == L' ' || is_device_name(name);
}

} // namespace

namespace detail {

NativePath to_native(std::string_view path) {
    auto wide = to_wide(path);
    if (!wide)
        return {{}, ENOENT};
    std::wstring& native = *wide;
    for (auto& c : native) {
        if (c == L'/')
            c = L'\\';
    }
    if (native.starts_with(L"\\\\?\\") || native.starts_with(L"\\\\.\\"))
        return {{}, ENOENT};
    std::size_t start = 0;
    if (native.size() >= 2 && native[1] == L':' && std::iswalpha(native[0]))
        start = 2;
    while (start < native.size()) {
        std::size_t end = start;
        while (end < native.size() && !is_separator(native[end]))
            ++end;
        if (end > start && is_altered_name(std::wstring_view(native).substr(start, end - start)))
            return {{}, ENOENT};
        start = end + 1;
    }
    return {std::move(native), 0};
}

// The program's form of a path that Windows handed out: no "\\?\" prefix, "/" as separator.
std::optional<std::string> from_native(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\"))
        path = L"\\\\" + path.substr(8);
    else if (path.starts_with(L"\\\\?\\"))
        path = path.substr(4);
    for (auto& c : path) {
        if (c == L'\\')
            c = L'/';
    }
    return to_utf8_strict(path);
}

UnixTime unix_time_of(const FILETIME& time) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    constexpr std::uint64_t ticks_per_second = 10'000'000;
    constexpr std::int64_t unix_epoch_s = 11'644'473'600;
    return {static_cast<std::int64_t>(ticks / ticks_per_second) - unix_epoch_s,
            static_cast<std::uint32_t>(ticks % ticks_per_second * 100)};
}

std::uint64_t join(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

std::optional<FileStatus> status_of(HANDLE handle, int& error_number) {
    FileStatus status;
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return status; // a pipe or a device: neither served nor listed as a file
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) {
        error_number = last_error_number();
        return std::nullopt;
    }
    status.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::folder : FileKind::regular;
    status.size_bytes = join(info.nFileSizeHigh, info.nFileSizeLow);
    const UnixTime modified = unix_time_of(info.ftLastWriteTime);
    status.modified_unix_s = modified.seconds;
    status.modified_ns = modified.nanoseconds;
    status.file_id = join(info.nFileIndexHigh, info.nFileIndexLow);
    status.volume_id = info.dwVolumeSerialNumber;
    return status;
}

std::optional<std::string> final_path_of(HANDLE handle, int& error_number) {
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD length = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        length = GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            error_number = last_error_number();
            return std::nullopt;
        }
        if (length < final_path.size())
            break;
        final_path.resize(length + 1); // too small: `length` is the size it needs
    }
    error_number = ENOENT;
    if (length >= final_path.size())
        return std::nullopt;
    final_path.resize(length);
    return from_native(std::move(final_path));
}

} // namespace detail

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1)
            CloseHandle(LongToHandle(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

File::~File() {
    if (handle_ != -1)
        CloseHandle(LongToHandle(handle_));
}

void change_directory(const std::string& path) {
    const NativePath native = to_native(path);
    if (native.error_number != 0)
        throw OsError(native.error_number, path);
    if (!SetCurrentDirectoryW(native.path.c_str()))
        throw OsError(last_error_number(), path);
}

std::ptrdiff_t read_at(const File& file, std::uint64_t offset, char* buffer, std::size_t size,
                       int& error_number) {
    // One ReadFile reads at most 4 GiB less one byte.
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(LongToHandle(file.handle()), buffer, wanted, &got, &position))
        return static_cast<std::ptrdiff_t>(got);
    const DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) // at or past the end: nothing more to read
        return 0;
    error_number = error_number_of(code);
    return -1;
}

} // namespace scripts::os
