// The served folder held open, and everything below it opened relative to that handle, so that
// no request ever names a path to the system and no link swapped in between a check and an open
// can lead outside.
//
// Visibility rules, the same for opening and for listing: a name that begins with "." (on Windows
// also an entry with the Hidden or System attribute) is treated as missing, at any depth; a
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

#include "scripts/os/files.h"

namespace scripts::os {

// One open folder: a handle to list it and to open what lies below it.
class Folder {
  public:
    Folder() = default;
    Folder(File handle, std::string real_path)
        : handle_(std::move(handle)), real_path_(std::move(real_path)) {}

    bool is_open() const { return handle_.is_open(); }
    const File& handle() const { return handle_; }
    // The folder's absolute path as the system gave it when the folder was opened, with "/" as
    // separator. Always known for the served folder (absolute links are resolved through it); for
    // folders below it only on Windows, where names are the only way to list a folder.
    const std::string& real_path() const { return real_path_; }

  private:
    File handle_;
    std::string real_path_;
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

// Whether an entry's name alone hides it: it begins with ".".
bool is_hidden_name(std::string_view name);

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

// Whether the served folder itself has been removed since it was opened (a request below it then
// fails through no fault of the client).
bool is_removed(const Folder& folder);

} // namespace scripts::os
