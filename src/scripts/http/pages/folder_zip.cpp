// A folder's tree as one ZIP archive: the walk over the served folder and the answer's texts.
#include "scripts/http/pages/folder_zip.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "scripts/http/pages/shared_budget.h"
#include "scripts/http/protocol/paths.h"
#include "scripts/http/protocol/response.h"
#include "scripts/http/settings.h"
#include "scripts/http/zip/zip_stream.h"
#include "scripts/os/error.h"
#include "scripts/os/system.h"

namespace scripts {

namespace {

// What an archive holds from its start: ZipStream's buffers and libarchive's.
constexpr std::uint64_t buffer_bytes = 768 << 10;
// What an entry written costs until its archive ends, besides its name: its record in the central
// directory with its extra fields and its identity among those archived (about 64 bytes each,
// measured over 200,000 entries).
constexpr std::uint64_t entry_held_bytes = 128;
// What an entry of a folder on the way down costs while it waits to be archived, besides its name.
constexpr std::uint64_t waiting_entry_bytes = 64;
// An archive that grew past its first step gives the memory the allocator kept back to the system
// when it ends, as does the last archive in progress: a walk over the free memory costs less than
// keeping it, and memory freed by one connection's thread is not reused by the others' (measured:
// without this, 25 archives cut off on the way held twice the limit).
constexpr std::uint64_t return_memory_after_bytes = 2 << 20;

// The memory of all archives in progress, shared by every server of the process. Made once and
// never destroyed: connection threads may still use it while the process exits.
SharedBudget& zip_memory() {
    static SharedBudget* const memory = new SharedBudget;
    return *memory;
}

// How many entries are walked between two looks at whether the client is still there; entries
// without data leave in blocks of 128 KiB, so a client that has gone may not show itself in sends.
constexpr std::size_t entries_between_checks = 64;

// One folder's visible entries as the listing found them, names held in one buffer, in the
// order of the names' bytes.
class FolderEntries {
  public:
    struct Entry {
        std::string_view name;
        // Empty when listed: archived as the listing saw it, without opening it. Most entries of
        // large trees are small, and four system calls fewer per empty one keep their cost near
        // the listing's.
        // Only where the listing gives the identity that keeps links from adding it twice.
        bool is_empty_file = false;
        std::int64_t modified_unix_s = 0;
        os::FileStatus status; // of an empty file: its identity
    };

    void add(const os::VisibleEntry& entry) {
        const bool is_empty_file = entry.is_file && entry.size_bytes == 0 && entry.file_id != 0;
        items_.push_back({names_.size(), entry.name.size(), is_empty_file ? entry.modified_unix_s : 0,
                          is_empty_file ? entry.file_id : 0, is_empty_file ? entry.volume_id : 0,
                          is_empty_file});
        names_.append(entry.name);
    }

    void sort() {
        std::sort(items_.begin(), items_.end(),
                  [this](const Item& a, const Item& b) { return name_of(a) < name_of(b); });
    }

    std::size_t size() const { return items_.size(); }
    Entry operator[](std::size_t index) const {
        const Item& item = items_[index];
        Entry entry{name_of(item), item.is_empty_file, item.modified_unix_s, {}};
        entry.status.file_id = item.file_id;
        entry.status.volume_id = item.volume_id;
        return entry;
    }

  private:
    struct Item {
        std::size_t name_offset;
        std::size_t name_size;
        std::int64_t modified_unix_s;
        std::uint64_t file_id;
        std::uint64_t volume_id;
        bool is_empty_file;
    };
    std::string_view name_of(const Item& item) const {
        return std::string_view(names_).substr(item.name_offset, item.name_size);
    }

    std::string names_;
    std::vector<Item> items_;
};

// One folder on the way down: its entries, the next one to archive, its entry name and identity.
struct Level {
    FolderEntries entries;
    std::size_t next = 0;
    std::string entry_path;       // without the trailing "/"
    std::uint64_t held_bytes = 0; // of the archive's allowance, for the entries
    std::uint64_t volume_id = 0;
    std::uint64_t file_id = 0; // 0: the system gives no identity, and no loop can be told by it
};

// Notes logged per archive; the rest are only counted, so that one archive of a tree full of
// unreadable entries or links cannot flood the log.
constexpr std::size_t max_logged_notes = 10;

// Characters that a log viewer may break a line at or that reorder the text around them: U+0085
// (next line), U+2028 and U+2029 (line and paragraph separators), and the bidirectional controls.
bool is_line_breaking(char32_t c) {
    return c == 0x85 || c == 0x2028 || c == 0x2029 || is_bidi_control(c);
}

// An entry name for the log, cut like a request line (max_logged_request_bytes and log_cut_mark):
// valid UTF-8 stays readable, with controls, the log's quote and backslash as \xNN and C1 controls
// and the characters above as \uXXXX; anything else is logged byte by byte, as a request is.
std::string log_name(std::string_view name) {
    if (!is_valid_utf8(name))
        return log_text(name);
    const bool is_cut = name.size() > max_logged_request_bytes;
    if (is_cut) {
        std::size_t end = max_logged_request_bytes;
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
            --end; // not inside a character
        name = name.substr(0, end);
    }
    std::string text;
    text.reserve(name.size() + log_cut_mark.size());
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = utf8_sequence_length(name.substr(i));
        const char32_t c = utf8_code_point(name.substr(i, length));
        char escape[12];
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
            text += escape;
        } else if ((c >= 0x80 && c < 0xA0) || is_line_breaking(c)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            text += escape;
        } else {
            text.append(name.substr(i, length));
        }
        i += length;
    }
    if (is_cut)
        text += log_cut_mark;
    return text;
}

// One object of the system: a file or folder, whatever names and links lead to it.
struct Identity {
    std::uint64_t volume_id;
    std::uint64_t file_id;
    bool operator==(const Identity&) const = default;
};

struct IdentityHash {
    std::size_t operator()(const Identity& identity) const {
        return std::hash<std::uint64_t>()(identity.file_id * 0x9E3779B97F4A7C15ULL ^ identity.volume_id);
    }
};

constexpr std::string_view already_in = "left out, already in the archive by another way";

// Whether a note says an entry is missing from the archive or that it went in cut.
enum class NoteKind { left_out, cut };

class TreeWalk {
  public:
    TreeWalk(const ZipSource& source, os::ConnectionWriter& writer, const ZipNote& note)
        : source_(source), writer_(writer), note_(note), memory_(source.memory),
          components_(source.components),
          zip_([&writer](std::string_view block) { return writer.write(block); }) {}

    bool run() {
        const std::string top = zip_folder_name(source_.folder_name);
        if (!enter(source_.folder, source_.status, top))
            return false;
        std::size_t walked = 0;
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (level.next == level.entries.size()) {
                memory_.shrink(level.held_bytes);
                levels_.pop_back();
                if (!levels_.empty())
                    components_.pop_back();
                continue;
            }
            const FolderEntries::Entry entry = level.entries[level.next++];
            const std::string entry_path = level.entry_path + "/" + std::string(entry.name);
            if (++walked % entries_between_checks == 0 && writer_.is_client_gone())
                return false;
            if (entry.is_empty_file) {
                if (!is_first_time(entry.status)) {
                    note(entry_path, already_in);
                    continue;
                }
                if (!hold_entry(entry_path))
                    return false;
                const auto nothing_to_read = [](char*, std::size_t) -> std::ptrdiff_t { return 0; };
                const ZipFileResult result =
                    zip_.add_file(entry_path, entry.modified_unix_s, 0, nothing_to_read);
                if (!note_outcome(entry_path, result, 0, 0))
                    return false;
                continue;
            }
            const std::string name(entry.name);
            components_.push_back(name);
            const std::size_t depth = levels_.size();
            if (!add(entry_path)) // the archive has stopped
                return false;
            // A folder entered stays on the way down until its entries are done.
            if (levels_.size() == depth)
                components_.pop_back();
        }
        return zip_.finish();
    }

  private:
    // Archives what `components_` names; false once the archive has stopped.
    bool add(const std::string& entry_path) {
        os::Opened opened = os::open_below(source_.root, components_);
        switch (opened.kind) {
        case os::OpenedKind::file:
            if (!is_first_time(opened.status)) {
                note(entry_path, already_in);
                return true;
            }
            return add_file(entry_path, opened);
        case os::OpenedKind::folder:
            if (is_on_the_way_down(opened.status)) {
                note(entry_path + "/", "left out, it leads back to a folder that holds it");
                return true;
            }
            if (!is_first_time(opened.status)) {
                note(entry_path + "/", already_in);
                return true;
            }
            return enter(opened.folder, opened.status, entry_path);
        case os::OpenedKind::other:
            note(entry_path, "left out, not a regular file or folder");
            return true;
        case os::OpenedKind::out_of_resources:
            return stop_short_of_resources(opened.error_number);
        default:
            note(entry_path, opened.error_number != 0
                                 ? "left out, " + os::describe_os_error(opened.error_number)
                                 : std::string("left out, no longer there"));
            return true;
        }
    }

    // Counts the memory that an entry written holds until the archive ends; false, with the reason
    // to cut the answer off, when the archives in progress have no more.
    bool hold_entry(const std::string& entry_path) {
        if (memory_.grow(entry_held_bytes + entry_path.size()))
            return true;
        return stop_out_of_memory();
    }

    bool stop_out_of_memory() {
        cut_reason_ = "the archive cannot go on, archives in progress hold all the memory they may (" +
                      std::to_string(memory_.limit_bytes() >> 20) + " MiB)";
        return false;
    }

    // An entry that may well be there cannot be looked at now: an archive without it would pass for
    // whole, so the archive stops and the answer is cut off. Returns false.
    bool stop_short_of_resources(int error_number) {
        cut_reason_ = "the archive cannot go on, the system ran short of resources (" +
                      os::describe_os_error(error_number) + ")";
        return false;
    }

    // Counts `status`'s object as archived; false when it was already. An object without an
    // identity is always new.
    bool is_first_time(const os::FileStatus& status) {
        return status.file_id == 0 || archived_.insert({status.volume_id, status.file_id}).second;
    }

    bool is_on_the_way_down(const os::FileStatus& status) const {
        return status.file_id != 0 && std::any_of(levels_.begin(), levels_.end(), [&](const Level& level) {
                   return level.file_id == status.file_id && level.volume_id == status.volume_id;
               });
    }

    // Writes the folder's own entry and reads its entries, to be walked next; its handle closes
    // when the caller drops it, before anything below it is opened.
    bool enter(const os::Folder& folder, const os::FileStatus& status, const std::string& entry_path) {
        if (levels_.empty())
            is_first_time(status); // the top, which the request opened
        if (!hold_entry(entry_path))
            return false;
        const ZipEntryOutcome outcome = zip_.add_folder(entry_path, status.modified_unix_s);
        if (outcome == ZipEntryOutcome::stopped)
            return false;
        if (outcome == ZipEntryOutcome::bad_name) {
            note(entry_path + "/", "left out with everything in it, the name cannot be an entry");
            return true;
        }
        Level level;
        level.entry_path = entry_path;
        level.volume_id = status.volume_id;
        level.file_id = status.file_id;
        int error_number = 0;
        std::size_t read = 0;
        bool is_out_of_memory = false;
        const bool is_read = os::read_visible_entries(
            source_.root, folder, components_,
            [&](const os::VisibleEntry& entry) {
                const std::uint64_t bytes = waiting_entry_bytes + entry.name.size();
                if (!memory_.grow(bytes)) {
                    is_out_of_memory = true;
                    return false;
                }
                level.held_bytes += bytes;
                level.entries.add(entry);
                return ++read % entries_read_between_client_checks != 0 || !writer_.is_client_gone();
            },
            error_number);
        if (writer_.has_failed())
            return false;
        if (is_out_of_memory)
            return stop_out_of_memory();
        if (!is_read && os::is_short_of_resources(error_number))
            return stop_short_of_resources(error_number);
        if (!is_read)
            note(entry_path + "/", "could not be read whole, " + os::describe_os_error(error_number),
                 NoteKind::cut);
        level.entries.sort();
        levels_.push_back(std::move(level));
        return true;
    }

    bool add_file(const std::string& entry_path, const os::Opened& opened) {
        if (!hold_entry(entry_path))
            return false;
        const std::uint64_t size = opened.status.size_bytes;
        std::uint64_t offset = 0;
        int error_number = 0;
        const ZipFileResult result = zip_.add_file(
            entry_path, opened.status.modified_unix_s, size, [&](char* buffer, std::size_t wanted) {
                const std::ptrdiff_t got = os::read_at(opened.file, offset, buffer, wanted, error_number);
                if (got > 0)
                    offset += static_cast<std::uint64_t>(got);
                return got;
            });
        return note_outcome(entry_path, result, size, error_number);
    }

    // Logs an entry that went in other than as it was; false once the archive has stopped.
    bool note_outcome(const std::string& entry_path, const ZipFileResult& result, std::uint64_t size,
                      int error_number) {
        const std::string of_size =
            std::to_string(result.bytes_from_file) + " of " + std::to_string(size) + " bytes";
        switch (result.outcome) {
        case ZipEntryOutcome::complete:
            return true;
        case ZipEntryOutcome::stopped:
            return false;
        case ZipEntryOutcome::read_failed:
            note(entry_path,
                 "cut, reading failed after " + of_size + " (" + os::describe_os_error(error_number) +
                     "), the rest is zeros",
                 NoteKind::cut);
            return true;
        case ZipEntryOutcome::shrank:
            note(entry_path, "cut, it shrank while read to " + of_size + ", the rest is zeros",
                 NoteKind::cut);
            return true;
        case ZipEntryOutcome::grew:
            note(entry_path,
                 "cut, it grew while read, only its first " + std::to_string(size) + " bytes are in",
                 NoteKind::cut);
            return true;
        case ZipEntryOutcome::bad_name:
            note(entry_path, "left out, the name cannot be an entry");
            return true;
        }
        return true;
    }

    // The first few notes are logged as they come, the rest only counted for log_unlogged_notes.
    void note(const std::string& entry_path, std::string_view what, NoteKind kind = NoteKind::left_out) {
        if (logged_notes_ < max_logged_notes) {
            ++logged_notes_;
            note_("zip entry \"" + log_name(entry_path) + "\" " + std::string(what));
            return;
        }
        ++(kind == NoteKind::left_out ? unlogged_left_out_ : unlogged_cut_);
    }

  public:
    // Why an archive that its client still takes could not be finished; empty otherwise.
    const std::string& cut_reason() const { return cut_reason_; }

    // One line for the notes that were not logged, once the walk has ended however it ended.
    void log_unlogged_notes() {
        if (unlogged_left_out_ == 0 && unlogged_cut_ == 0)
            return;
        std::string line = "zip entries: \xE2\x80\xA6"; // "…"
        if (unlogged_left_out_ != 0)
            line += " and " + grouped_thousands(unlogged_left_out_) + " more left out";
        if (unlogged_cut_ != 0)
            line += " and " + grouped_thousands(unlogged_cut_) + " more cut";
        note_(line);
    }

  private:
    const ZipSource& source_;
    os::ConnectionWriter& writer_;
    const ZipNote& note_;
    ZipAllowance& memory_;
    std::vector<std::string> components_; // of what is being archived, below the served folder
    std::vector<Level> levels_;           // the folders on the way down, the served one's first
    // Every file and folder archived so far: links lead to each at most once, so that no tree can
    // make the archive larger than the data it holds.
    std::unordered_set<Identity, IdentityHash> archived_;
    std::string cut_reason_;
    std::size_t logged_notes_ = 0;
    std::uint64_t unlogged_left_out_ = 0;
    std::uint64_t unlogged_cut_ = 0;
    ZipStream zip_;
};

} // namespace

bool is_zip_download(std::string_view query) {
    return query_parameter(query, "download") == "zip";
}

std::string zip_folder_name_of(const os::Folder& root, const std::vector<std::string>& components) {
    if (!components.empty())
        return components.back();
    // A drive's root ("C:") names no folder: an entry "C:/" would read as a drive to an unpacker.
    std::string name = root.name();
    return name.ends_with(':') ? std::string() : name;
}

ZipAllowance::ZipAllowance(std::uint64_t limit_bytes, std::chrono::milliseconds wait)
    : limit_bytes_(limit_bytes), is_granted_(zip_memory().take(zip_memory_step_bytes, limit_bytes, wait)) {
    if (is_granted_) {
        taken_bytes_ = zip_memory_step_bytes;
        used_bytes_ = buffer_bytes;
    }
}

ZipAllowance::~ZipAllowance() {
    if (taken_bytes_ == 0)
        return;
    const bool is_last = zip_memory().give_back(taken_bytes_);
    if (is_last || taken_bytes_ >= return_memory_after_bytes)
        os::return_freed_memory();
}

bool ZipAllowance::grow(std::uint64_t bytes) {
    if (used_bytes_ + bytes > taken_bytes_) {
        const std::uint64_t missing = used_bytes_ + bytes - taken_bytes_;
        const std::uint64_t steps = (missing + zip_memory_step_bytes - 1) / zip_memory_step_bytes;
        if (!zip_memory().take(steps * zip_memory_step_bytes, limit_bytes_, std::chrono::milliseconds(0)))
            return false;
        taken_bytes_ += steps * zip_memory_step_bytes;
    }
    used_bytes_ += bytes;
    return true;
}

std::vector<std::pair<std::string, std::string>> zip_download_headers(std::string_view folder_name) {
    // A folder changes with every file added: never kept for later. Ranges would need the length.
    return {{"Content-Type", "application/zip"},
            {"Content-Disposition", zip_content_disposition(folder_name)},
            {"Cache-Control", "no-store"},
            {"Accept-Ranges", "none"}};
}

ZipSendResult send_folder_zip(const ZipSource& source, os::ConnectionWriter& writer, const ZipNote& note) {
    TreeWalk walk(source, writer, note);
    const bool is_whole = walk.run();
    walk.log_unlogged_notes();
    return {is_whole, walk.cut_reason()};
}

} // namespace scripts
