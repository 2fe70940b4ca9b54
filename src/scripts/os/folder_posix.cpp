// The served folder and opening below it, POSIX flavour (Linux): openat2 for paths without links,
// a walk over held handles for the rest.
#include "scripts/os/folder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <memory>

#include "scripts/os/files_posix_detail.h"

namespace scripts::os {

using detail::failure;

using detail::to_status;

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int max_links_followed = 40;
// How often a name that changes between our calls (a link swapped for a file) is looked at again.
constexpr int max_swap_retries = 4;
// Folders the walk holds open at once, however deep the path: a ".." above them opens the way
// down again from the served folder. With the name being looked at and the object found, a walk
// holds at most max_walk_descriptors (connection_cap_for counts them); two keep the common
// "../name" link free of a second walk.
constexpr std::size_t max_folders_held = 2;
static_assert(max_folders_held + 1 == max_walk_descriptors);

constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Cleared once the kernel says it has no openat2 (before Linux 5.6); the walk then does it all.
std::atomic<bool> is_openat2_there{true};

// Hidden, outside the folder, or a link that leads nowhere: no error of the system's.
Opened missing() {
    return {};
}

// What an open handle holds, measured on the handle itself.
Opened opened_as(File handle) {
    struct stat info {};
    if (::fstat(handle.handle(), &info) != 0)
        return failure(errno);
    Opened opened;
    opened.status = to_status(info);
    switch (opened.status.kind) {
    case FileKind::regular:
        opened.kind = OpenedKind::file;
        opened.file = std::move(handle);
        break;
    case FileKind::folder:
        opened.kind = OpenedKind::folder;
        opened.folder = Folder(std::move(handle), {});
        break;
    case FileKind::other:
        opened.kind = OpenedKind::other;
        break;
    }
    return opened;
}

// One openat2 call for a path without links. nullopt-like: returns -1 with `error_number` set.
int open_without_links(int root, const std::string& relative, int& error_number) {
    open_how how{};
    how.flags = read_flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
    const long handle = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (handle < 0)
        error_number = errno;
    return static_cast<int>(handle);
}

// The components of a link's text, in order; empty names, "." and ".." are kept for the walk.
void push_front_components(std::deque<std::string>& pending, std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('/', start);
        const auto part =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty())
            parts.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

// The text of the link held by `link` (opened with O_PATH | O_NOFOLLOW); empty on failure.
std::string link_text(int link) {
    std::string text(256, '\0');
    while (true) {
        const ssize_t length = ::readlinkat(link, "", text.data(), text.size());
        if (length < 0)
            return {};
        if (static_cast<std::size_t>(length) < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            return text;
        }
        if (text.size() >= PATH_MAX)
            return {};
        text.resize(text.size() * 2);
    }
}

// Walks `components` below `root` from held handles: every component is opened relative to the
// folder before it with O_NOFOLLOW, so a name swapped for a link between two calls is seen as the
// link it has become. Links are resolved here, each from the handle of the folder holding it.
Opened walk_below(const Folder& root, const std::vector<std::string>& components) {
    std::vector<std::string> entered; // names of the folders entered below the root, in order
    std::deque<File> held;            // the last of them, open; the last is where we are
    std::deque<std::string> pending(components.begin(), components.end());
    int links_followed = 0;
    int retries = 0;
    const auto here = [&] { return held.empty() ? root.handle().handle() : held.back().handle(); };
    // After a ".." above the folders held: the way down again from the root, by the same names,
    // each one still a folder and no link, holding one folder at a time.
    const auto open_again = [&]() -> int {
        held.clear();
        for (const std::string& folder : entered) {
            File next(::openat(here(), folder.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
            if (!next.is_open())
                return errno;
            held.clear();
            held.push_back(std::move(next));
        }
        return 0;
    };
    const std::string asked_name = components.empty() ? std::string() : components.back();
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (entered.empty()) // above the served folder
                return missing();
            entered.pop_back();
            held.pop_back();
            if (held.empty() && !entered.empty())
                if (const int error_number = open_again(); error_number != 0)
                    return failure(error_number);
            continue;
        }
        if (is_hidden_name(name))
            return missing();
        File entry(::openat(here(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!entry.is_open())
            return failure(errno);
        struct stat info {};
        if (::fstat(entry.handle(), &info) != 0)
            return failure(errno);
        if (S_ISLNK(info.st_mode)) {
            if (++links_followed > max_links_followed)
                return failure(ELOOP);
            const std::string text = link_text(entry.handle());
            if (text.empty())
                return missing();
            if (text.front() == '/') {
                // Absolute: it may only lead through the served folder's own path.
                const std::string& root_path = root.real_path();
                const bool is_through_root =
                    !root_path.empty() && text.starts_with(root_path) &&
                    (text.size() == root_path.size() || root_path == "/" || text[root_path.size()] == '/');
                if (!is_through_root)
                    return missing();
                entered.clear();
                held.clear();
                push_front_components(pending, std::string_view(text).substr(root_path.size()));
            } else {
                push_front_components(pending, text);
            }
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            entered.push_back(name);
            held.push_back(std::move(entry));
            if (held.size() > max_folders_held)
                held.pop_front();
            continue;
        }
        if (!pending.empty()) // a file in the middle of a path
            return failure(ENOTDIR);
        if (!S_ISREG(info.st_mode)) {
            // A pipe or a device is never opened: opening one can block or act on the device.
            Opened other;
            other.kind = OpenedKind::other;
            other.status = to_status(info);
            return other;
        }
        // Reopened for reading by the same name from the same held folder; O_NOFOLLOW refuses it
        // if it has just become a link, and the walk then looks at it again.
        entry = File();
        File file(::openat(here(), name.c_str(), read_flags | O_NOFOLLOW));
        if (!file.is_open()) {
            if (errno == ELOOP && ++retries <= max_swap_retries) {
                pending.push_front(name);
                continue;
            }
            return failure(errno);
        }
        Opened opened = opened_as(std::move(file));
        if (name != asked_name)
            opened.linked_name = name;
        return opened;
    }
    // A folder: opened for reading through the handle we hold, not by name.
    File folder(::openat(here(), ".", read_flags | O_DIRECTORY));
    if (!folder.is_open())
        return failure(errno);
    return opened_as(std::move(folder));
}

} // namespace

Folder open_served_folder(const std::string& path) {
    File handle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle.is_open())
        throw OsError(errno, path);
    struct stat info {};
    if (::fstat(handle.handle(), &info) != 0)
        throw OsError(errno, path);
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return Folder(std::move(handle), resolved ? resolved.get() : std::string(), info.st_dev, info.st_ino);
}

Opened open_below(const Folder& root, const std::vector<std::string>& components) {
    // "." for the root itself, else "./a/b": the same folder, and never an absolute path.
    std::string relative = ".";
    if (!detail::is_visible_path(components))
        return missing();
    for (const auto& component : components) {
        relative += '/';
        relative.append(component);
    }
    if (is_openat2_there.load(std::memory_order_relaxed)) {
        int error_number = 0;
        const int handle = open_without_links(root.handle().handle(), relative, error_number);
        if (handle >= 0)
            return opened_as(File(handle));
        switch (error_number) {
        case ENOSYS:
            is_openat2_there = false;
            break;
        case ELOOP:  // a link on the way: the walk resolves it and applies our rules to it
        case EAGAIN: // a rename raced with the lookup
        case EXDEV:
        case EPERM: // also what some sandboxes answer for a system call they do not know
            break;
        default:
            return failure(error_number);
        }
    }
    return walk_below(root, components);
}

bool read_visible_entries(const Folder& root, const Folder& folder,
                          const std::vector<std::string>& components,
                          const std::function<bool(const VisibleEntry&)>& visit, int& error_number) {
    // A handle of its own, which closedir closes; the folder's stays open for the caller.
    const int handle = ::openat(folder.handle().handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) {
        error_number = errno;
        return false;
    }
    struct CloseFolder {
        void operator()(DIR* listing) const { ::closedir(listing); }
    };
    const std::unique_ptr<DIR, CloseFolder> listing(::fdopendir(handle));
    if (!listing) {
        error_number = errno;
        ::close(handle);
        return false;
    }
    std::vector<std::string> link_components;
    const std::size_t folder_link_bytes = link_bytes_of(components);
    errno = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || is_hidden_name(name) ||
            folder_link_bytes + 1 + link_bytes_of(name) > max_visible_link_bytes) {
            errno = 0;
            continue;
        }
        // Relative to the open folder: no path is built, and no link is followed.
        struct stat info {};
        if (::fstatat(handle, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (is_short_of_resources(errno)) {
                error_number = errno;
                return false;
            }
            errno = 0;
            continue; // gone since it was listed
        }
        VisibleEntry visible{name,
                             S_ISDIR(info.st_mode),
                             S_ISREG(info.st_mode),
                             static_cast<std::uint64_t>(info.st_size),
                             static_cast<std::int64_t>(info.st_mtim.tv_sec),
                             static_cast<std::uint64_t>(info.st_ino),
                             static_cast<std::uint64_t>(info.st_dev)};
        if (S_ISLNK(info.st_mode)) {
            // Shown as what a click on it fetches, and only when that is there for the client.
            link_components = components;
            link_components.emplace_back(name);
            const Opened target = open_below(root, link_components);
            if (target.kind == OpenedKind::out_of_resources) {
                error_number = target.error_number;
                return false;
            }
            if (!detail::show_as_target(visible, target)) {
                errno = 0;
                continue;
            }
        }
        if (!visit(visible))
            return true;
        errno = 0;
    }
    if (errno != 0) {
        error_number = errno;
        return false;
    }
    return true;
}

bool is_removed(const Folder& folder) {
    // Deleted, or moved away (renamed, or put in the trash), its path names something else or
    // nothing. One call per request: the identity is the one taken at the open, which cannot pass
    // to a new folder at that path while our handle keeps the old one alive.
    struct stat at_path {};
    return ::stat(folder.real_path().c_str(), &at_path) != 0 ||
           static_cast<std::uint64_t>(at_path.st_dev) != folder.volume_id() ||
           static_cast<std::uint64_t>(at_path.st_ino) != folder.file_id();
}

} // namespace scripts::os
