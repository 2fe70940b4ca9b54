// Describing operating-system failures, Windows flavour: C runtime error numbers for files and
// folders, Winsock and Win32 error codes for everything else.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "scripts/os/error.h"
#include "scripts/os/wide_text_win.h"

#include <cstring>

namespace scripts::os {

namespace {

// The file layer reports C runtime numbers (ENOENT, EACCES...), which all lie below this; Win32
// and Winsock codes that reach a description are larger.
constexpr int first_windows_code = 100;

// The system's own text for a Win32 or Winsock code, without its line end; empty when the system
// has none (wine lacks some).
std::string system_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer)
        text.assign(buffer, length);
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    return to_utf8(text);
}

// Winsock's codes where the system has no text for them.
const char* winsock_fallback_text(int code) {
    switch (code) {
    case WSAEACCES:
        return "An attempt was made to access a socket in a way forbidden by its access permissions";
    case WSAEADDRINUSE:
        return "Only one usage of each socket address (protocol/network address/port) is normally permitted";
    case WSAEADDRNOTAVAIL:
        return "The requested address is not valid in its context";
    case WSAEMFILE:
        return "Too many open sockets";
    case WSAENOBUFS:
        return "No buffer space is available for the socket";
    case WSAEINVAL:
        return "An invalid argument was supplied";
    case WSANOTINITIALISED:
        return "Windows Sockets is not initialised";
    default:
        return nullptr;
    }
}

} // namespace

std::string describe_os_error(int error_number, std::string_view path) {
    std::string description;
    if (error_number >= first_windows_code) {
        std::string text = system_text(error_number);
        if (text.empty()) {
            const char* fallback = winsock_fallback_text(error_number);
            text = fallback ? fallback : "Unknown error";
        }
        description = "[WinError " + std::to_string(error_number) + "] " + text;
    } else {
        // strerror of this C runtime keeps one buffer per thread.
        description = "[Errno " + std::to_string(error_number) + "] " + std::strerror(error_number);
    }
    if (!path.empty())
        description.append(": '").append(path).append("'");
    return description;
}

} // namespace scripts::os
