// A folder as one ZIP archive, made while it is sent: entries stored as they are (what people share
// is compressed already), handed to a sink in blocks of bounded size, with no temporary file and
// no whole file in memory. libarchive writes the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "scripts/utf8.h"

namespace scripts {

// The sink never gets a block larger than this; large enough that sending is cheap per byte.
inline constexpr std::size_t zip_block_bytes = 128 * 1024;

// How adding one entry went.
enum class ZipEntryOutcome {
    complete,    // the entry holds exactly what was announced
    read_failed, // the reader failed partway: the rest of the entry is zeros
    shrank,      // the file ended before its announced size: the rest of the entry is zeros
    grew,        // the file held more than its announced size: the entry stops at that size
    bad_name,    // the name cannot be an entry (see below); nothing was written
    stopped,     // the archive has stopped (the sink refused a block): nothing more goes out
};

struct ZipFileResult {
    ZipEntryOutcome outcome = ZipEntryOutcome::complete;
    std::uint64_t bytes_from_file = 0; // what the reader gave, up to the announced size
};

// One archive on one thread (the connection's). Entry names are paths inside the archive in UTF-8,
// components joined by "/": none empty, ".", ".." or holding "\" or NUL, at most 65,535 bytes in
// all; anything else is refused, so that no unpacker can be led outside its folder. Folders are
// written with a trailing "/" and files with the sizes announced, so ZIP64 appears only where a
// file, the archive or the entry count needs it. Memory: fixed buffers of 0.7 MiB, plus about
// 100 bytes and the name for each entry, which the central directory at the end must repeat.
class ZipStream {
  public:
    // Takes each block of the archive in order; false when the receiver is gone, after which
    // every call returns at once with `stopped` and the sink is never called again.
    using Sink = std::function<bool(std::string_view block)>;
    // Fills up to `size` bytes of `buffer` with the file's next bytes: how many, 0 at the end of
    // the file, -1 on a read error.
    using Reader = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

    explicit ZipStream(Sink sink);
    // An archive not finished stays unfinished: nothing more reaches the sink, so the receiver
    // holds a cut archive that no reader takes for a whole one.
    ~ZipStream();
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;

    ZipEntryOutcome add_folder(std::string_view path, std::int64_t modified_unix_s);

    // Writes `size_bytes` bytes read through `read`, whatever the file does meanwhile: the entry
    // always agrees with its headers, and the outcome says what happened.
    ZipFileResult add_file(std::string_view path, std::int64_t modified_unix_s, std::uint64_t size_bytes,
                           const Reader& read);

    // Writes the central directory and hands the last block to the sink. True when the whole
    // archive went out.
    bool finish();

    bool is_stopped() const;
    // Why the archive stopped: the sink's refusal or libarchive's error text; empty while it runs.
    const std::string& failure() const;
    // Bytes the sink has accepted.
    std::uint64_t bytes_sent() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether ZipStream takes `path` as an entry's name (the rules above).
bool is_zip_entry_name(std::string_view path);

// The exact length of the archive that ZipStream writes for a list of entries, each written with the
// size announced, so that it can be announced before the first byte. It follows libarchive's own
// layout for stored entries (3.6): local header with its extra fields (time, owner, ZIP64 sizes for
// a file over 4 GiB), the data, a data descriptor after each file, a central directory record with
// ZIP64 fields where a size or the entry's offset passes 4 GiB, and the end records, with ZIP64's
// where the count passes 65,535 or the directory or its offset passes 4 GiB. Entries are added in
// the order written; names as given to ZipStream.
class ZipLength {
  public:
    void add_folder(std::string_view path);
    void add_file(std::string_view path, std::uint64_t size_bytes);
    std::uint64_t total_bytes() const;

  private:
    void add(std::size_t name_bytes, bool is_folder, std::uint64_t size_bytes);

    std::uint64_t entries_bytes_ = 0; // up to the next entry's local header
    std::uint64_t directory_bytes_ = 0;
    std::uint64_t entry_count_ = 0;
};

// The archive's top entry, and its file name before ".zip", for a folder called `folder_name`:
// the name itself, or "folder" where it cannot be an entry (a drive's root has no name; a name
// holding "\" or not in UTF-8).
std::string zip_folder_name(std::string_view folder_name);

// The Content-Disposition value that offers the folder as zip_folder_name(folder_name) + ".zip":
// a plain ASCII fallback (no quote, backslash, percent sign, control or non-ASCII character
// survives) and the exact name as UTF-8 in filename*.
std::string zip_content_disposition(std::string_view folder_name);

} // namespace scripts
