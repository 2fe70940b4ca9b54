// Drives the Windows program's window from outside through the Win32 API, for the smoke and
// install tests under wine: run in the same wine desktop as porvane.exe.
//   windows_smoke_driver start   waits for the window titled "Porvane v<version>", prints its
//                                title and size, sets the port to 0, presses Start and prints the
//                                port from the log panel
//   windows_smoke_driver log     prints the log panel
//   windows_smoke_driver close   closes the window
//   windows_smoke_driver wait <text>
//                                waits for a top-level window showing <text> in its title or in
//                                one of its controls (an installer page, a message box), brings it
//                                to the front and prints its title and its check boxes with their
//                                state
//   windows_smoke_driver version <file>
//                                prints the version information of an exe as Explorer's
//                                Properties reads it: the fixed file version, then the texts
// Exits with 1 and a line on stderr when a step does not happen within its time.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The version is the build's; the scripts compare the whole title with it.
constexpr std::wstring_view window_title_start = L"Porvane v";

std::wstring text_of(HWND window) {
    // WM_GETTEXT rather than GetWindowText: the controls belong to another process.
    const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::wstring class_of(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::vector<HWND> children_of(HWND parent) {
    std::vector<HWND> children;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM found) {
            reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
}

// Retries `find` every 100 ms for up to `timeout`; null when it never found anything.
HWND wait_for(const std::function<HWND()>& find, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (HWND found = find())
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

HWND child_where(HWND parent, const std::function<bool(HWND)>& is_wanted) {
    for (HWND child : children_of(parent))
        if (is_wanted(child))
            return child;
    return nullptr;
}

bool is_edit(HWND window) {
    return _wcsicmp(class_of(window).c_str(), L"Edit") == 0;
}

bool is_multi_line(HWND window) {
    return (GetWindowLongW(window, GWL_STYLE) & ES_MULTILINE) != 0;
}

HWND log_panel(HWND frame) {
    return child_where(frame, [](HWND child) { return is_edit(child) && is_multi_line(child); });
}

int fail(const char* step) {
    std::fprintf(stderr, "smoke driver: %s\n", step);
    return 1;
}

HWND top_level_window_titled_porvane() {
    HWND found = nullptr;
    EnumWindows(
        [](HWND window, LPARAM result) {
            if (!text_of(window).starts_with(window_title_start))
                return TRUE;
            *reinterpret_cast<HWND*>(result) = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND find_frame() {
    return wait_for(top_level_window_titled_porvane, std::chrono::seconds(60));
}

int start() {
    HWND frame = find_frame();
    if (!frame)
        return fail("no window titled \"Porvane v...\"");
    std::printf("title: %ls\n", text_of(frame).c_str());
    RECT outer{};
    GetWindowRect(frame, &outer);
    std::printf("size: %ldx%ld\n", outer.right - outer.left, outer.bottom - outer.top);
    HWND port = child_where(frame, [](HWND child) {
        return is_edit(child) && !is_multi_line(child) && text_of(child) == L"8000";
    });
    if (!port)
        return fail("no port box holding 8000");
    // A port of the system's choice: the test must not depend on 8000 being free.
    SendMessageW(port, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"0"));
    HWND button = child_where(frame, [](HWND child) { return text_of(child) == L"Start"; });
    if (!button)
        return fail("no Start button");
    SendMessageW(button, BM_CLICK, 0, 0);
    if (!wait_for([&] { return text_of(button) == L"Stop" ? button : nullptr; }, std::chrono::seconds(10)))
        return fail("the button never read Stop");
    HWND log = log_panel(frame);
    if (!log)
        return fail("no log panel");
    const std::wstring announcement = L"Server started on port ";
    if (!wait_for([&] { return text_of(log).find(announcement) != std::wstring::npos ? log : nullptr; },
                  std::chrono::seconds(10)))
        return fail("the log never announced the port");
    const std::wstring text = text_of(log);
    const auto port_number =
        std::wcstoul(text.c_str() + text.find(announcement) + announcement.size(), nullptr, 10);
    std::printf("port: %lu\n", port_number);
    return 0;
}

int print_log() {
    HWND frame = find_frame();
    HWND log = frame ? log_panel(frame) : nullptr;
    if (!log)
        return fail("no log panel");
    const std::wstring text = text_of(log);
    std::printf("%ls\n", text.c_str());
    return 0;
}

int close() {
    HWND frame = find_frame();
    if (!frame)
        return fail("no window to close");
    PostMessageW(frame, WM_CLOSE, 0, 0);
    return 0;
}

bool shows_text(HWND window, std::wstring_view text) {
    if (text_of(window).find(text) != std::wstring::npos)
        return true;
    for (HWND child : children_of(window))
        if (IsWindowVisible(child) && text_of(child).find(text) != std::wstring::npos)
            return true;
    return false;
}

HWND window_showing(const std::wstring& text) {
    std::pair<const std::wstring*, HWND> search{&text, nullptr};
    EnumWindows(
        [](HWND window, LPARAM state) {
            auto* wanted = reinterpret_cast<std::pair<const std::wstring*, HWND>*>(state);
            if (!IsWindowVisible(window) || !shows_text(window, *wanted->first))
                return TRUE;
            wanted->second = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.second;
}

int wait_for_text(const std::wstring& text) {
    HWND found = wait_for([&] { return window_showing(text); }, std::chrono::seconds(60));
    if (!found)
        return fail("no window shows the text");
    // Keys typed on the display go to the active window: made so through its thread's input, as
    // a click would, since a window that closed meanwhile may have handed activation elsewhere.
    const DWORD own_thread = GetCurrentThreadId();
    const DWORD window_thread = GetWindowThreadProcessId(found, nullptr);
    AttachThreadInput(own_thread, window_thread, TRUE);
    SetForegroundWindow(found);
    BringWindowToTop(found);
    SetActiveWindow(found);
    AttachThreadInput(own_thread, window_thread, FALSE);
    // A screenshot wants it drawn.
    RedrawWindow(found, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    std::printf("title: %ls\n", text_of(found).c_str());
    for (HWND child : children_of(found)) {
        const auto style = GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
        if (_wcsicmp(class_of(child).c_str(), L"Button") == 0 && IsWindowVisible(child) &&
            (style == BS_CHECKBOX || style == BS_AUTOCHECKBOX))
            std::printf("check box: %ls: %s\n", text_of(child).c_str(),
                        SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED ? "ticked" : "not ticked");
    }
    return 0;
}

int print_version(const wchar_t* file) {
    DWORD unused = 0;
    const DWORD size = GetFileVersionInfoSizeW(file, &unused);
    if (size == 0)
        return fail("no version information");
    std::vector<std::byte> info(size);
    if (!GetFileVersionInfoW(file, 0, size, info.data()))
        return fail("the version information cannot be read");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed)
        return fail("no fixed version information");
    std::printf("file version: %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    // The texts are read in the first language and code page that the file lists, as Explorer does.
    struct Translation {
        WORD language;
        WORD code_page;
    }* translation = nullptr;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                        &length) ||
        length < sizeof(Translation))
        return fail("no translation in the version information");
    for (const wchar_t* key : {L"ProductName", L"ProductVersion", L"FileVersion", L"FileDescription",
                               L"CompanyName", L"LegalCopyright"}) {
        wchar_t query[96];
        std::swprintf(query, 96, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
                      translation->code_page, key);
        wchar_t* value = nullptr;
        if (VerQueryValueW(info.data(), query, reinterpret_cast<void**>(&value), &length) && value)
            std::printf("%ls: %ls\n", key, value);
    }
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"start")
        return start();
    if (command == L"log")
        return print_log();
    if (command == L"close")
        return close();
    if (command == L"version" && argc > 2)
        return print_version(argv[2]);
    if (command == L"wait" && argc > 2)
        return wait_for_text(argv[2]);
    return fail("usage: windows_smoke_driver start|log|close|version <file>|wait <text>");
}
