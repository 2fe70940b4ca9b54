// A folder's whole tree as one ZIP archive, the answer to "<folder>/?download=zip": walked with
// the listing's own rules (os::read_visible_entries and os::open_below), so that the archive holds
// exactly what the listings show, its entries and length fixed first where they can be, and written
// by ZipStream while it is sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripts/os/connection_writer.h"
#include "scripts/os/folder.h"

namespace scripts {

// Whether a folder's query (raw, without "?") asks for the folder as one archive: one of its
// parameters, between "&", is exactly "download=zip". Anything else (another value, an encoded
// form, a prefix) keeps the query's other meanings.
bool is_zip_download(std::string_view query);

// The folder's own name, which names its archive: the last URL component, or for the served
// folder itself the last component of its path (empty when that has none, a drive's root).
std::string zip_folder_name_of(const os::Folder& root, const std::vector<std::string>& components);

// The answer's headers for the archive of a folder called `folder_name`, with its length where it
// was fixed before the first byte; without, the closed connection marks the end.
std::vector<std::pair<std::string, std::string>>
zip_download_headers(std::string_view folder_name, std::optional<std::uint64_t> length_bytes);

// One archive's share of the memory that the archives in progress of the process hold together
// (HttpSettings::max_archive_memory_bytes), counted by what the archive says it holds and taken from
// the common pool in steps of zip_memory_step_bytes. Everything goes back when it ends, and memory
// the allocator kept is given back to the system after a large archive or the last one.
class ZipAllowance {
  public:
    static constexpr std::uint64_t zip_memory_step_bytes = 1 << 20;

    // Takes the first step, to start an archive: waits at most `wait` while the archives in
    // progress hold so much that it would pass `limit_bytes`, and no longer once `is_client_gone`.
    ZipAllowance(std::uint64_t limit_bytes, std::chrono::milliseconds wait,
                 const std::function<bool()>& is_client_gone = nullptr);
    ~ZipAllowance();
    ZipAllowance(const ZipAllowance&) = delete;
    ZipAllowance& operator=(const ZipAllowance&) = delete;

    bool is_granted() const { return is_granted_; }
    std::uint64_t limit_bytes() const { return limit_bytes_; }

    // Counts `bytes` more held by the archive, without waiting: false, counting nothing, when the
    // archives together would pass the limit.
    bool grow(std::uint64_t bytes);
    // Counts `bytes` fewer; what was taken from the pool stays taken until the end.
    void shrink(std::uint64_t bytes) { used_bytes_ -= bytes; }
    std::uint64_t used_bytes() const { return used_bytes_; }

  private:
    const std::uint64_t limit_bytes_;
    bool is_granted_ = false;
    std::uint64_t taken_bytes_ = 0; // from the pool
    std::uint64_t used_bytes_ = 0;  // of what was taken
};

// The folder to archive: `folder`, opened at `components` below `root`, with its `status`.
struct ZipSource {
    const os::Folder& root;
    const os::Folder& folder;
    const os::FileStatus& status;
    const std::vector<std::string>& components;
    std::string_view folder_name; // as for zip_folder_name_of
    ZipAllowance& memory;         // granted already
};

// Takes one line for the log about an entry that went in other than as it was on disk, or was
// left out; the text is escaped already. The first 10 of an archive are logged one by one, each
// name cut like a request line; the rest are counted in one last line ("… and 4,993 more left
// out"), so that an archive costs the log a few lines whatever the tree holds.
using ZipNote = std::function<void(std::string_view line)>;

// How sending an archive ended.
struct ZipSendResult {
    bool is_whole = false;
    // Why an archive that its client still takes could not be finished (the system ran short of
    // descriptors or memory for an entry that may well be there, the archive outgrew its allowance,
    // or it came out at another length than announced): the answer must be cut off, as the part
    // sent would pass for the whole. Empty when whole, or when the client went away.
    std::string cut_reason;
};

// How fixing an archive's entries before its head went.
enum class ZipPlanOutcome {
    planned,            // every entry and the length are fixed
    length_unknown,     // the walk could not finish within its memory or time: sent as walked
    client_gone,        // nobody to answer
    short_of_resources, // the system ran short of descriptors or memory: answer 503
};

// The archive of `source`, on the connection's thread: first planned, where it can be, then sent.
//
// What goes in: depth first, each folder's entries in the order of their names' bytes; only regular
// files and folders, folders also when empty. Each real folder and file (its identity) goes in
// once, the first way the walk meets it: a further link to it is left out, so no tree of links
// makes the archive larger than the data it covers, or endless.
//
// Planned, the walk fixes every entry's name and size before the head, which then gives the
// archive's length; the archive is sent exactly that long whatever the tree does meanwhile: a file
// that grew is cut, one that shrank is filled up with zeros, one gone is all zeros, one added is
// not in it. Its notes are logged once the archive is sent, so a HEAD logs none. A plan that cannot
// be made (memory, time) is dropped, and the archive is walked again as it is sent, of unknown length.
//
// Bounds, whatever the tree's size and depth: at most two descriptors besides `source`'s and one
// lookup's (os::max_walk_descriptors): a folder being read and the system's listing of it while a
// link in it is looked at, or one file being read; memory of about 0.7 MiB for buffers, plus for
// each entry about 100 bytes and its name, which the archive's central directory must repeat at the
// end, and its identity, plus the names of the folders being walked (each entry's name once at
// most); planned, also the entry's place in the plan, about 80 bytes and its name twice over.
//
// A client that goes away ends the walk at once, between entries or within one block of a file,
// and every handle of the walk is closed on return.
class FolderZip {
  public:
    FolderZip(const ZipSource& source, os::ConnectionWriter& writer, ZipNote note);
    ~FolderZip();
    FolderZip(const FolderZip&) = delete;
    FolderZip& operator=(const FolderZip&) = delete;

    // Walks the tree once to fix the archive, giving up after `time_limit` (0: never plans).
    ZipPlanOutcome plan(std::chrono::milliseconds time_limit);
    // The archive's length, once planned.
    std::optional<std::uint64_t> length_bytes() const;
    // What the system ran short of, after short_of_resources.
    int error_number() const;

    // Sends the archive on the writer, as planned or, without a plan, as walked; the head has gone.
    ZipSendResult send();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace scripts
