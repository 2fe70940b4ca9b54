// The served folder held open, and everything below it opened relative to that handle, so that
// no request ever names a path to the system and no link swapped in between a check and an open
// can lead outside.
//
// Visibility rules, the same for opening and for listing: a hidden name (is_hidden_name; on Windows
// also an entry with the Hidden or System attribute) is treated as missing, at any depth, and so is
// a path longer than max_visible_link_bytes; a
// symbolic link counts only when it resolves inside the served folder without passing through a
// hidden name, and then as what it leads to; a link that leads outside, dangles or loops is
// missing.
//
// Linux: one openat2 call with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS opens
// a path without links; a path with a link (or a kernel without openat2) is walked one component
// at a time from held handles with O_NOFOLLOW, resolving each link's text ourselves (absolute
// links through the served folder's real path). Windows: the object is opened first, then its
// final path, taken from the handle, must lie inside the served folder and pass the hidden rule.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/ascii.h"
#include "scripts/os/files.h"
#include "scripts/utf8.h"

namespace scripts::os {

// One open folder: a handle to list it and to open what lies below it.
class Folder {
  public:
    Folder() = default;
    Folder(File handle, std::string real_path, std::uint64_t volume_id = 0, std::uint64_t file_id = 0)
        : handle_(std::move(handle)), real_path_(std::move(real_path)), volume_id_(volume_id),
          file_id_(file_id) {}

    bool is_open() const { return handle_.is_open(); }
    const File& handle() const { return handle_; }
    // The folder's absolute path as the system gave it when the folder was opened, with "/" as
    // separator. Always known for the served folder (absolute links are resolved through it); for
    // folders below it only on Windows, where names are the only way to list a folder.
    const std::string& real_path() const { return real_path_; }
    // The folder's own name, the last component of real_path: "/home/ann/Shared" gives "Shared",
    // "C:/" gives "C:", "/" nothing. The one reading of it, for pages and archives alike.
    std::string name() const {
        std::string_view path = real_path_;
        while (path.size() > 1 && path.back() == '/')
            path.remove_suffix(1);
        const auto slash = path.rfind('/');
        return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }

    // Its identity as in FileStatus, taken when it was opened; 0 where nobody asked for it (only
    // the served folder has it, on Linux, for is_removed).
    std::uint64_t volume_id() const { return volume_id_; }
    std::uint64_t file_id() const { return file_id_; }

  private:
    File handle_;
    std::string real_path_;
    std::uint64_t volume_id_ = 0;
    std::uint64_t file_id_ = 0;
};

// Opens `path` (absolute, or relative to the working directory) as the served folder, to be kept
// for the life of a server. Throws OsError naming the path.
Folder open_served_folder(const std::string& path);

enum class OpenedKind {
    file,             // a regular file, open for reading
    folder,           // a folder, open for listing and for opening below it
    other,            // something else (a pipe, a device): never read
    missing,          // not there, hidden, outside the folder, or a link that dangles or loops
    forbidden,        // there, but the system refused us
    out_of_resources, // the system ran out of descriptors or memory: try again later
};

struct Opened {
    OpenedKind kind = OpenedKind::missing;
    File file;            // file only
    Folder folder;        // folder only
    FileStatus status;    // file, folder, other: of the object held, not of its name
    int error_number = 0; // the system's error, where one caused missing, forbidden or out_of_resources
    // The name of the entry held when a link led to it (its content type comes from that name);
    // empty when it is the last name asked for.
    std::string linked_name;
};

// Whether an entry's name alone hides it from clients, in listings, requests and archives alike:
// it begins with "." (kept private on purpose), or it could not be shown and asked for again the
// same way everywhere: it is not UTF-8 (a page could only show it approximately, and an archive
// cannot name it) or it holds "\" (a folder separator on Windows, which requests and archives
// refuse).
inline bool is_hidden_name(std::string_view name) {
    return name.starts_with('.') || name.find('\\') != std::string_view::npos || !is_valid_utf8(name);
}

// The longest path below the served folder that is visible, as a link names it (percent-encoded):
// a request for it still fits the request line (8 KiB) with a query, and the path the system is
// given stays under Linux's limit (4 KiB). Anything deeper is hidden, as a hidden name is.
inline constexpr std::size_t max_visible_link_bytes = 4000;

// The bytes `name` takes in a link: one for each unreserved character, three for any other byte.
inline std::size_t link_bytes_of(std::string_view name) {
    std::size_t bytes = 0;
    for (const char c : name)
        bytes += is_unreserved_in_url(c) ? 1 : 3;
    return bytes;
}

// The bytes of the link path "/a/b" of `components`.
inline std::size_t link_bytes_of(const std::vector<std::string>& components) {
    std::size_t bytes = 0;
    for (const auto& component : components)
        bytes += 1 + link_bytes_of(component);
    return bytes;
}

// Opens what `components` (decoded names, none empty, "." or "..", none with a separator) name
// below `root`; no components is the root itself. Never opens anything outside `root`.
Opened open_below(const Folder& root, const std::vector<std::string>& components);

// Descriptors that open_below holds at once, besides `root`'s, however deep the path and its links
// (the one it returns included).
inline constexpr std::size_t max_walk_descriptors = 3;

// Whether an error number says the system ran short of descriptors or memory: what was asked for
// may well be there, and a listing or archive without it would not be whole.
inline bool is_short_of_resources(int error_number) {
    return error_number == EMFILE || error_number == ENFILE || error_number == ENOMEM ||
           error_number == ENOBUFS;
}

// One visible entry of a folder; for a link, what it leads to. `name` lives only during the call.
struct VisibleEntry {
    std::string_view name;
    bool is_folder = false;
    bool is_file = false; // a regular file; neither this nor is_folder: a pipe, a device...
    std::uint64_t size_bytes = 0;
    std::int64_t modified_unix_s = 0;
    // Its identity, as in FileStatus (of the target for a link); 0 where the listing gives none.
    std::uint64_t file_id = 0;
    std::uint64_t volume_id = 0;
};

namespace detail {

// What an open that failed with the system's `error_number` (errno values, which the Windows
// layer maps its errors to) means for the client.
inline Opened failure(int error_number) {
    Opened opened;
    opened.error_number = error_number;
    switch (error_number) {
    case EACCES:
    case EPERM:
        opened.kind = OpenedKind::forbidden;
        break;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
        opened.kind = OpenedKind::out_of_resources;
        break;
    default: // ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG...: nothing there for the client
        opened.kind = OpenedKind::missing;
    }
    return opened;
}

// Whether `components` as a request names them may be visible at all: no hidden name on the way,
// and not longer than max_visible_link_bytes.
inline bool is_visible_path(const std::vector<std::string>& components) {
    if (link_bytes_of(components) > max_visible_link_bytes)
        return false;
    for (const auto& component : components)
        if (is_hidden_name(component))
            return false;
    return true;
}

// A link in a listing is shown as what a click on it fetches, `target` (the link opened with
// open_below); false when that is not there for the client.
inline bool show_as_target(VisibleEntry& visible, const Opened& target) {
    if (target.kind != OpenedKind::file && target.kind != OpenedKind::folder &&
        target.kind != OpenedKind::other)
        return false;
    visible.is_folder = target.kind == OpenedKind::folder;
    visible.is_file = target.kind == OpenedKind::file;
    visible.size_bytes = target.status.size_bytes;
    visible.modified_unix_s = target.status.modified_unix_s;
    visible.file_id = target.status.file_id;
    visible.volume_id = target.status.volume_id;
    return true;
}

} // namespace detail

// Reads `folder`, which lies at `components` below `root`, once, and hands each visible entry to
// `visit` in the order the system lists them, until `visit` returns false; hidden entries, and
// links that do not open (missing, forbidden), are left out. False with `error_number` when the
// folder cannot be read whole, also when the system ran short of resources to look at a link
// (is_short_of_resources); the entries visited so far stand. Holds two descriptors besides those of
// `root` and `folder`, and those of one open_below at a time.
bool read_visible_entries(const Folder& root, const Folder& folder,
                          const std::vector<std::string>& components,
                          const std::function<bool(const VisibleEntry&)>& visit, int& error_number);

// Whether the served folder itself has been removed or moved away since it was opened (a request
// below it then fails through no fault of the client).
bool is_removed(const Folder& folder);

} // namespace scripts::os
