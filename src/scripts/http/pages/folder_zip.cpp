// A folder's tree as one ZIP archive: the walk over the served folder, the plan that fixes the
// archive before its head, the sending of it, and the answer's texts.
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
constexpr std::uint64_t waiting_entry_bytes = 80;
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
        // A regular file as the listing saw it, with its identity, which keeps links from adding it
        // twice; empty, it is archived without being opened (most entries of large trees are small,
        // and four system calls fewer per empty one keep their cost near the listing's), and a plan
        // takes its size without opening it. Where the listing gives no identity, it is opened.
        bool is_listed_file = false;
        std::uint64_t size_bytes = 0;
        std::int64_t modified_unix_s = 0;
        os::FileStatus status; // of a listed file: its identity
    };

    void add(const os::VisibleEntry& entry) {
        const bool is_listed_file = entry.is_file && entry.file_id != 0;
        Item item{names_.size(), entry.name.size(), 0, 0, 0, 0, is_listed_file};
        if (is_listed_file) {
            item.size_bytes = entry.size_bytes;
            item.modified_unix_s = entry.modified_unix_s;
            item.file_id = entry.file_id;
            item.volume_id = entry.volume_id;
        }
        items_.push_back(item);
        names_.append(entry.name);
    }

    void sort() {
        std::sort(items_.begin(), items_.end(),
                  [this](const Item& a, const Item& b) { return name_of(a) < name_of(b); });
    }

    std::size_t size() const { return items_.size(); }
    Entry operator[](std::size_t index) const {
        const Item& item = items_[index];
        Entry entry{name_of(item), item.is_listed_file, item.size_bytes, item.modified_unix_s, {}};
        entry.status.file_id = item.file_id;
        entry.status.volume_id = item.volume_id;
        return entry;
    }

  private:
    struct Item {
        std::size_t name_offset;
        std::size_t name_size;
        std::uint64_t size_bytes;
        std::int64_t modified_unix_s;
        std::uint64_t file_id;
        std::uint64_t volume_id;
        bool is_listed_file;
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

// An archive's notes: the first few logged as they come, the rest only counted for one last line.
// While held (a plan being made), lines wait to be released once the archive goes out, or are
// forgotten with the plan.
class ZipNotes {
  public:
    explicit ZipNotes(ZipNote note) : note_(std::move(note)) {}

    void note(std::string_view entry_path, std::string_view what, NoteKind kind = NoteKind::left_out) {
        if (logged_notes_ < max_logged_notes) {
            ++logged_notes_;
            std::string line = "zip entry \"" + log_name(entry_path) + "\" " + std::string(what);
            if (is_held_)
                held_.push_back(std::move(line));
            else
                note_(line);
            return;
        }
        ++(kind == NoteKind::left_out ? unlogged_left_out_ : unlogged_cut_);
    }

    // Notes an entry that went in other than as it was; false once the archive has stopped.
    bool note_outcome(std::string_view entry_path, const ZipFileResult& result, std::uint64_t size,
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

    void hold() { is_held_ = true; }

    void release() {
        is_held_ = false;
        for (const std::string& line : held_)
            note_(line);
        held_.clear();
    }

    void forget() {
        is_held_ = false;
        held_.clear();
        logged_notes_ = 0;
        unlogged_left_out_ = 0;
        unlogged_cut_ = 0;
    }

    // One line for the notes that were not logged, once the archive has ended however it ended.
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
    ZipNote note_;
    bool is_held_ = false;
    std::vector<std::string> held_; // at most max_logged_notes
    std::size_t logged_notes_ = 0;
    std::uint64_t unlogged_left_out_ = 0;
    std::uint64_t unlogged_cut_ = 0;
};

// An archive fixed before its head: every entry's name, kind, time and size in the order written,
// names below the top entry held in one buffer, and the length that ZipStream will give them.
class ZipPlanEntries {
  public:
    struct Entry {
        std::string_view below_top; // empty for the top itself
        bool is_folder;
        std::int64_t modified_unix_s;
        std::uint64_t size_bytes;
    };

    // What an entry costs in the plan, besides its name twice: the list and the names' buffer grow
    // by doubling, so they may hold twice what they use.
    static constexpr std::uint64_t entry_bytes = 2 * 40;

    explicit ZipPlanEntries(std::size_t top_bytes) : top_bytes_(top_bytes) {}

    void add(std::string_view entry_path, bool is_folder, std::int64_t modified_unix_s,
             std::uint64_t size_bytes) {
        if (is_folder)
            length_.add_folder(entry_path);
        else
            length_.add_file(entry_path, size_bytes);
        const std::string_view below_top =
            entry_path.size() > top_bytes_ ? entry_path.substr(top_bytes_ + 1) : std::string_view();
        items_.push_back({names_.size(), below_top.size(), modified_unix_s, size_bytes, is_folder});
        names_.append(below_top);
    }

    std::uint64_t length_bytes() const { return length_.total_bytes(); }
    std::size_t size() const { return items_.size(); }
    Entry operator[](std::size_t index) const {
        const Item& item = items_[index];
        return {std::string_view(names_).substr(item.name_offset, item.name_size), item.is_folder,
                item.modified_unix_s, item.size_bytes};
    }

  private:
    struct Item {
        std::size_t name_offset;
        std::size_t name_size;
        std::int64_t modified_unix_s;
        std::uint64_t size_bytes;
        bool is_folder;
    };
    static_assert(sizeof(Item) <= entry_bytes / 2);

    std::size_t top_bytes_;
    std::string names_;
    std::vector<Item> items_;
    ZipLength length_;
};

// Writes `size` bytes of the opened file as the entry `entry_path`, whatever the file does meanwhile.
ZipFileResult add_opened_file(ZipStream& zip, std::string_view entry_path, std::int64_t modified_unix_s,
                              std::uint64_t size, const os::File& file, int& error_number) {
    std::uint64_t offset = 0;
    return zip.add_file(entry_path, modified_unix_s, size, [&](char* buffer, std::size_t wanted) {
        const std::ptrdiff_t got = os::read_at(file, offset, buffer, wanted, error_number);
        if (got > 0)
            offset += static_cast<std::uint64_t>(got);
        return got;
    });
}

std::ptrdiff_t nothing_to_read(char*, std::size_t) {
    return 0;
}

// Why a walk ended before its last entry.
enum class WalkStop { none, client_gone, archive_stopped, out_of_memory, short_of_resources, out_of_time };

// The walk over the tree, with the listing's rules, handing each entry that goes in to the archive
// as it is met or, planning, to the plan.
class TreeWalk {
  public:
    using Clock = std::chrono::steady_clock;

    // Exactly one of `zip` and `plan`; a plan gives up at `deadline`.
    TreeWalk(const ZipSource& source, os::ConnectionWriter& writer, ZipNotes& notes, ZipStream* zip,
             ZipPlanEntries* plan, Clock::time_point deadline)
        : source_(source), writer_(writer), notes_(notes), memory_(source.memory),
          components_(source.components), zip_(zip), plan_(plan), deadline_(deadline) {}

    // True when every entry went in (and, sending, the archive was finished).
    bool run() {
        if (!enter(source_.folder, source_.status, top_path()))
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
            if (++walked % entries_between_checks == 0 && must_stop())
                return false;
            // Sending, only an empty file is taken as listed: the others are opened to be read.
            if (entry.is_listed_file && (plan_ != nullptr || entry.size_bytes == 0)) {
                if (!is_first_time(entry.status)) {
                    notes_.note(entry_path, already_in);
                    continue;
                }
                if (!put_file(entry_path, entry.modified_unix_s, entry.size_bytes, nullptr))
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
        if (plan_ != nullptr)
            return true;
        if (!zip_->finish()) {
            stop_ = WalkStop::archive_stopped;
            return false;
        }
        return true;
    }

    WalkStop stop() const { return stop_; }
    int error_number() const { return error_number_; }

    // Why an archive that its client still takes could not be finished; empty otherwise.
    std::string cut_reason() const {
        switch (stop_) {
        case WalkStop::out_of_memory:
            return "the archive cannot go on, archives in progress hold all the memory they may (" +
                   std::to_string(memory_.limit_bytes() >> 20) + " MiB)";
        case WalkStop::short_of_resources:
            return "the archive cannot go on, the system ran short of resources (" +
                   os::describe_os_error(error_number_) + ")";
        default:
            return {};
        }
    }

  private:
    std::string top_path() const { return zip_folder_name(source_.folder_name); }

    // Whether the walk must end here: the client has gone, or a plan has taken too long.
    bool must_stop() {
        if (writer_.is_client_gone())
            stop_ = WalkStop::client_gone;
        else if (plan_ != nullptr && Clock::now() >= deadline_)
            stop_ = WalkStop::out_of_time;
        return stop_ != WalkStop::none;
    }

    // Archives what `components_` names; false once the archive has stopped.
    bool add(const std::string& entry_path) {
        os::Opened opened = os::open_below(source_.root, components_);
        switch (opened.kind) {
        case os::OpenedKind::file:
            if (!is_first_time(opened.status)) {
                notes_.note(entry_path, already_in);
                return true;
            }
            return put_file(entry_path, opened.status.modified_unix_s, opened.status.size_bytes, &opened);
        case os::OpenedKind::folder:
            if (is_on_the_way_down(opened.status)) {
                notes_.note(entry_path + "/", "left out, it leads back to a folder that holds it");
                return true;
            }
            if (!is_first_time(opened.status)) {
                notes_.note(entry_path + "/", already_in);
                return true;
            }
            return enter(opened.folder, opened.status, entry_path);
        case os::OpenedKind::other:
            notes_.note(entry_path, "left out, not a regular file or folder");
            return true;
        case os::OpenedKind::out_of_resources:
            return stop_short_of_resources(opened.error_number);
        default:
            notes_.note(entry_path, opened.error_number != 0
                                        ? "left out, " + os::describe_os_error(opened.error_number)
                                        : std::string("left out, no longer there"));
            return true;
        }
    }

    // Counts the memory that an entry holds until the archive ends: its record in the central
    // directory and, planning, its place in the plan. False when the archives in progress have no
    // more.
    bool hold_entry(const std::string& entry_path) {
        std::uint64_t bytes = entry_held_bytes + entry_path.size();
        if (plan_ != nullptr)
            bytes += ZipPlanEntries::entry_bytes + 2 * entry_path.size();
        if (memory_.grow(bytes))
            return true;
        stop_ = WalkStop::out_of_memory;
        return false;
    }

    // An entry that may well be there cannot be looked at now: an archive without it would pass for
    // whole, so the archive stops and the answer is cut off. Returns false.
    bool stop_short_of_resources(int error_number) {
        stop_ = WalkStop::short_of_resources;
        error_number_ = error_number;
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

    // Puts a file in: `opened` to be read, or without it one that the listing showed empty (or, when
    // planning, of the size it showed). False once the archive has stopped.
    bool put_file(const std::string& entry_path, std::int64_t modified_unix_s, std::uint64_t size,
                  const os::Opened* opened) {
        if (!hold_entry(entry_path))
            return false;
        if (plan_ != nullptr) {
            if (!is_zip_entry_name(entry_path))
                notes_.note(entry_path, "left out, the name cannot be an entry");
            else
                plan_->add(entry_path, false, modified_unix_s, size);
            return true;
        }
        int error_number = 0;
        const ZipFileResult result =
            opened != nullptr
                ? add_opened_file(*zip_, entry_path, modified_unix_s, size, opened->file, error_number)
                : zip_->add_file(entry_path, modified_unix_s, 0, nothing_to_read);
        if (notes_.note_outcome(entry_path, result, size, error_number))
            return true;
        stop_ = WalkStop::archive_stopped;
        return false;
    }

    // Puts the folder's own entry in and reads its entries, to be walked next; its handle closes
    // when the caller drops it, before anything below it is opened.
    bool enter(const os::Folder& folder, const os::FileStatus& status, const std::string& entry_path) {
        if (levels_.empty())
            is_first_time(status); // the top, which the request opened
        if (!hold_entry(entry_path))
            return false;
        ZipEntryOutcome outcome = ZipEntryOutcome::bad_name;
        if (plan_ == nullptr) {
            outcome = zip_->add_folder(entry_path, status.modified_unix_s);
        } else if (is_zip_entry_name(entry_path)) {
            plan_->add(entry_path, true, status.modified_unix_s, 0);
            outcome = ZipEntryOutcome::complete;
        }
        if (outcome == ZipEntryOutcome::stopped) {
            stop_ = WalkStop::archive_stopped;
            return false;
        }
        if (outcome == ZipEntryOutcome::bad_name) {
            notes_.note(entry_path + "/", "left out with everything in it, the name cannot be an entry");
            return true;
        }
        Level level;
        level.entry_path = entry_path;
        level.volume_id = status.volume_id;
        level.file_id = status.file_id;
        int error_number = 0;
        std::size_t read = 0;
        const bool is_read = os::read_visible_entries(
            source_.root, folder, components_,
            [&](const os::VisibleEntry& entry) {
                const std::uint64_t bytes = waiting_entry_bytes + entry.name.size();
                if (!memory_.grow(bytes)) {
                    stop_ = WalkStop::out_of_memory;
                    return false;
                }
                level.held_bytes += bytes;
                level.entries.add(entry);
                return ++read % entries_read_between_client_checks != 0 || !must_stop();
            },
            error_number);
        if (writer_.has_failed())
            stop_ = WalkStop::client_gone;
        if (stop_ != WalkStop::none) {
            memory_.shrink(level.held_bytes);
            return false;
        }
        if (!is_read && os::is_short_of_resources(error_number))
            return stop_short_of_resources(error_number);
        if (!is_read)
            notes_.note(entry_path + "/", "could not be read whole, " + os::describe_os_error(error_number),
                        NoteKind::cut);
        level.entries.sort();
        levels_.push_back(std::move(level));
        return true;
    }

    const ZipSource& source_;
    os::ConnectionWriter& writer_;
    ZipNotes& notes_;
    ZipAllowance& memory_;
    std::vector<std::string> components_; // of what is being archived, below the served folder
    std::vector<Level> levels_;           // the folders on the way down, the served one's first
    // Every file and folder archived so far: links lead to each at most once, so that no tree can
    // make the archive larger than the data it holds.
    std::unordered_set<Identity, IdentityHash> archived_;
    ZipStream* zip_;
    ZipPlanEntries* plan_;
    Clock::time_point deadline_;
    WalkStop stop_ = WalkStop::none;
    int error_number_ = 0;
};

// Sends a planned archive: each entry as the plan has it, files read anew through their names.
class PlannedSend {
  public:
    PlannedSend(const ZipSource& source, os::ConnectionWriter& writer, ZipNotes& notes,
                const ZipPlanEntries& plan)
        : source_(source), writer_(writer), notes_(notes), plan_(plan),
          zip_([this](std::string_view block) { return take(block); }) {}

    ZipSendResult run() {
        const std::string top = zip_folder_name(source_.folder_name);
        std::vector<std::string> components = source_.components;
        const std::size_t top_depth = components.size();
        for (std::size_t index = 0; index < plan_.size(); ++index) {
            if ((index + 1) % entries_between_checks == 0 && writer_.is_client_gone())
                return {};
            const ZipPlanEntries::Entry entry = plan_[index];
            const std::string entry_path =
                entry.below_top.empty() ? top : top + "/" + std::string(entry.below_top);
            if (entry.is_folder) {
                if (zip_.add_folder(entry_path, entry.modified_unix_s) != ZipEntryOutcome::complete)
                    return ended();
                continue;
            }
            if (entry.size_bytes == 0) {
                if (zip_.add_file(entry_path, entry.modified_unix_s, 0, nothing_to_read).outcome !=
                    ZipEntryOutcome::complete)
                    return ended();
                continue;
            }
            components.resize(top_depth);
            for (std::size_t start = 0; start <= entry.below_top.size();) {
                const std::size_t slash = std::min(entry.below_top.find('/', start), entry.below_top.size());
                components.emplace_back(entry.below_top.substr(start, slash - start));
                start = slash + 1;
            }
            if (!add_file(entry_path, entry, os::open_below(source_.root, components)))
                return ended();
        }
        zip_.finish();
        return ended();
    }

  private:
    // The one way out of ZipStream: never a byte past the length announced.
    bool take(std::string_view block) {
        if (block.size() > plan_.length_bytes() - taken_bytes_) {
            is_overrun_ = true;
            return false;
        }
        taken_bytes_ += block.size();
        return writer_.write(block);
    }

    // The file as opened now, cut or filled up to its planned size; one that is no longer a file
    // that can be read is all zeros. False once the archive has stopped.
    bool add_file(const std::string& entry_path, const ZipPlanEntries::Entry& entry,
                  const os::Opened& opened) {
        int error_number = 0;
        if (opened.kind == os::OpenedKind::file) {
            const ZipFileResult result = add_opened_file(zip_, entry_path, entry.modified_unix_s,
                                                         entry.size_bytes, opened.file, error_number);
            return notes_.note_outcome(entry_path, result, entry.size_bytes, error_number);
        }
        if (opened.kind == os::OpenedKind::out_of_resources) {
            // Zeros would pass for the file: cut off instead, as a walk that meets it.
            cut_reason_ = "the archive cannot go on, the system ran short of resources (" +
                          os::describe_os_error(opened.error_number) + ")";
            return false;
        }
        if (zip_.add_file(entry_path, entry.modified_unix_s, entry.size_bytes, nothing_to_read).outcome ==
            ZipEntryOutcome::stopped)
            return false;
        const std::string why = opened.kind == os::OpenedKind::missing ? std::string("no longer there")
                                : opened.kind == os::OpenedKind::forbidden
                                    ? os::describe_os_error(opened.error_number)
                                    : std::string("no longer a regular file");
        notes_.note(entry_path, "is zeros, " + why, NoteKind::cut);
        return true;
    }

    // The result once the archive has ended or stopped: whole only at exactly the length announced.
    ZipSendResult ended() {
        ZipSendResult result;
        result.is_whole = !zip_.is_stopped() && taken_bytes_ == plan_.length_bytes();
        if (!cut_reason_.empty())
            result.cut_reason = cut_reason_;
        else if (is_overrun_ || (!zip_.is_stopped() && !result.is_whole))
            result.cut_reason = "the archive came out at another length than the " +
                                std::to_string(plan_.length_bytes()) + " bytes announced";
        else if (zip_.is_stopped() && !writer_.has_failed() && !writer_.is_client_gone())
            result.cut_reason = "the archive could not be written (" + zip_.failure() + ")";
        return result;
    }

    const ZipSource& source_;
    os::ConnectionWriter& writer_;
    ZipNotes& notes_;
    const ZipPlanEntries& plan_;
    std::uint64_t taken_bytes_ = 0;
    bool is_overrun_ = false;
    std::string cut_reason_;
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

ZipAllowance::ZipAllowance(std::uint64_t limit_bytes, std::chrono::milliseconds wait,
                           const std::function<bool()>& is_client_gone)
    : limit_bytes_(limit_bytes),
      is_granted_(zip_memory().take(zip_memory_step_bytes, limit_bytes, wait, is_client_gone)) {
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

std::vector<std::pair<std::string, std::string>>
zip_download_headers(std::string_view folder_name, std::optional<std::uint64_t> length_bytes) {
    // A folder changes with every file added: never kept for later. Ranges would need the very
    // same archive again, which a changed tree cannot give.
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/zip"},
        {"Content-Disposition", zip_content_disposition(folder_name)},
        {"Cache-Control", "no-store"},
        {"Accept-Ranges", "none"}};
    if (length_bytes)
        headers.emplace_back("Content-Length", std::to_string(*length_bytes));
    return headers;
}

struct FolderZip::State {
    State(const ZipSource& source_in, os::ConnectionWriter& writer_in, ZipNote note)
        : source(source_in), writer(writer_in), notes(std::move(note)) {}

    ZipSource source;
    os::ConnectionWriter& writer;
    ZipNotes notes;
    std::optional<ZipPlanEntries> plan;
    int error_number = 0;
};

FolderZip::FolderZip(const ZipSource& source, os::ConnectionWriter& writer, ZipNote note)
    : state_(std::make_unique<State>(source, writer, std::move(note))) {}

FolderZip::~FolderZip() = default;

ZipPlanOutcome FolderZip::plan(std::chrono::milliseconds time_limit) {
    if (time_limit.count() <= 0)
        return ZipPlanOutcome::length_unknown;
    State& state = *state_;
    const std::uint64_t used_before = state.source.memory.used_bytes();
    ZipPlanEntries plan(zip_folder_name(state.source.folder_name).size());
    state.notes.hold();
    TreeWalk walk(state.source, state.writer, state.notes, nullptr, &plan,
                  TreeWalk::Clock::now() + time_limit);
    if (walk.run()) {
        state.plan.emplace(std::move(plan));
        return ZipPlanOutcome::planned;
    }
    // The plan is dropped with what it held and its notes; a walk as the archive is sent notes anew.
    state.source.memory.shrink(state.source.memory.used_bytes() - used_before);
    state.notes.forget();
    switch (walk.stop()) {
    case WalkStop::client_gone:
        return ZipPlanOutcome::client_gone;
    case WalkStop::short_of_resources:
        state.error_number = walk.error_number();
        return ZipPlanOutcome::short_of_resources;
    default:
        return ZipPlanOutcome::length_unknown;
    }
}

std::optional<std::uint64_t> FolderZip::length_bytes() const {
    if (!state_->plan)
        return std::nullopt;
    return state_->plan->length_bytes();
}

int FolderZip::error_number() const {
    return state_->error_number;
}

ZipSendResult FolderZip::send() {
    State& state = *state_;
    state.notes.release();
    ZipSendResult result;
    if (state.plan) {
        PlannedSend send(state.source, state.writer, state.notes, *state.plan);
        result = send.run();
    } else {
        ZipStream zip([&state](std::string_view block) { return state.writer.write(block); });
        TreeWalk walk(state.source, state.writer, state.notes, &zip, nullptr,
                      TreeWalk::Clock::time_point::max());
        result = {walk.run(), walk.cut_reason()};
    }
    state.notes.log_unlogged_notes();
    return result;
}

} // namespace scripts
