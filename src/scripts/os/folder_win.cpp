// The served folder and opening below it, Windows flavour: open first, then check the object held,
// its final path taken from the handle, never from the name asked for.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "scripts/os/files_win_detail.h"
#include "scripts/os/folder.h"
#include "scripts/os/wide_text_win.h"

#include <cerrno>
#include <memory>

namespace scripts::os {

using detail::failure;

namespace {

constexpr DWORD hiding_attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

Opened missing() {
    return {};
}

// Whether `path` is `root` or lies below it, comparing whole components.
bool is_inside(const std::string& root, const std::string& path) {
    if (!path.starts_with(root))
        return false;
    return path.size() == root.size() || root.ends_with('/') || path[root.size()] == '/';
}

// Whether any entry on the way from `root` down to `path` (which lies inside it) is hidden: by
// its name, or by its Hidden or System attribute.
bool passes_hidden(const std::string& root, const std::string& path) {
    std::size_t start = root.size();
    while (start < path.size()) {
        if (path[start] == '/') {
            ++start;
            continue;
        }
        const auto end = path.find('/', start);
        const std::string_view name = std::string_view(path).substr(start, end - start);
        if (is_hidden_name(name))
            return true;
        const auto native = detail::to_native(std::string_view(path).substr(0, end));
        if (native.error_number != 0)
            return true;
        const DWORD attributes = GetFileAttributesW(native.path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & hiding_attributes) != 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

// Opens `path` for reading, following links; folders too.
HANDLE open_path(const std::wstring& path) {
    // Others may go on writing or even delete the file while it is sent.
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                       nullptr);
}

} // namespace

Folder open_served_folder(const std::string& path) {
    const auto native = detail::to_native(path);
    if (native.error_number != 0)
        throw OsError(native.error_number, path);
    HANDLE raw = open_path(native.path);
    if (raw == INVALID_HANDLE_VALUE)
        throw OsError(detail::error_number_of(GetLastError()), path);
    File handle(HandleToLong(raw));
    int error_number = 0;
    const auto status = detail::status_of(raw, error_number);
    if (!status)
        throw OsError(error_number, path);
    if (status->kind != FileKind::folder)
        throw OsError(ENOTDIR, path);
    auto final_path = detail::final_path_of(raw, error_number);
    if (!final_path)
        throw OsError(error_number, path);
    return Folder(std::move(handle), std::move(*final_path));
}

Opened open_below(const Folder& root, const std::vector<std::string>& components) {
    std::string path = root.real_path();
    if (!detail::is_visible_path(components))
        return missing();
    for (const auto& component : components) {
        path += '/';
        path += component;
    }
    const auto native = detail::to_native(path);
    if (native.error_number != 0)
        return failure(native.error_number);
    HANDLE raw = open_path(native.path);
    if (raw == INVALID_HANDLE_VALUE)
        return failure(detail::error_number_of(GetLastError()));
    File handle(HandleToLong(raw));
    int error_number = 0;
    auto final_path = detail::final_path_of(raw, error_number);
    if (!final_path)
        return failure(error_number);
    // What we hold, wherever the name led: it must lie inside and be reached through no hidden entry.
    if (!is_inside(root.real_path(), *final_path) || passes_hidden(root.real_path(), *final_path))
        return missing();
    const auto status = detail::status_of(raw, error_number);
    if (!status)
        return failure(error_number);
    Opened opened;
    opened.status = *status;
    switch (status->kind) {
    case FileKind::regular: {
        opened.kind = OpenedKind::file;
        opened.file = std::move(handle);
        const std::string final_name = final_path->substr(final_path->rfind('/') + 1);
        if (!components.empty() && final_name != components.back())
            opened.linked_name = final_name;
        break;
    }
    case FileKind::folder:
        opened.kind = OpenedKind::folder;
        opened.folder = Folder(std::move(handle), std::move(*final_path));
        break;
    case FileKind::other:
        opened.kind = OpenedKind::other;
        break;
    }
    return opened;
}

bool read_visible_entries(const Folder& root, const Folder& folder,
                          const std::vector<std::string>& components,
                          const std::function<bool(const VisibleEntry&)>& visit, int& error_number) {
    // Windows lists a folder by its name only: the final path its handle gave when it was opened.
    auto pattern = detail::to_native(folder.real_path());
    if (pattern.error_number != 0) {
        error_number = pattern.error_number;
        return false;
    }
    if (!pattern.path.ends_with(L'\\'))
        pattern.path += L'\\';
    pattern.path += L'*';
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(pattern.path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) // the root of an empty drive has not even "." and ".."
            return true;
        error_number = detail::error_number_of(code);
        return false;
    }
    struct SearchCloser {
        void operator()(HANDLE handle) const { FindClose(handle); }
    };
    const std::unique_ptr<void, SearchCloser> closer(search);
    std::vector<std::string> link_components;
    const std::size_t folder_link_bytes = link_bytes_of(components);
    do {
        const std::wstring_view wide_name = found.cFileName;
        if (wide_name.starts_with(L'.') || (found.dwFileAttributes & hiding_attributes) != 0)
            continue;
        // A name that UTF-8 cannot carry could not be asked for again: leave it out.
        const auto name = to_utf8_strict(wide_name);
        if (!name || folder_link_bytes + 1 + link_bytes_of(*name) > max_visible_link_bytes)
            continue;
        const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        VisibleEntry visible{*name, is_folder, !is_folder,
                             detail::join(found.nFileSizeHigh, found.nFileSizeLow),
                             detail::unix_time_of(found.ftLastWriteTime).seconds};
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            // A link or junction: shown as what it leads to, when that is there for the client.
            link_components = components;
            link_components.push_back(*name);
            const Opened target = open_below(root, link_components);
            if (target.kind == OpenedKind::out_of_resources) {
                error_number = target.error_number;
                return false;
            }
            if (!detail::show_as_target(visible, target))
                continue;
        }
        if (!visit(visible))
            return true;
    } while (FindNextFileW(search, &found));
    if (const DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) {
        error_number = detail::error_number_of(code);
        return false;
    }
    return true;
}

bool is_removed(const Folder& folder) {
    const auto native = detail::to_native(folder.real_path());
    return native.error_number != 0 || GetFileAttributesW(native.path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

} // namespace scripts::os
