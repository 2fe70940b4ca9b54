// The streaming ZIP writer over libarchive, and the Content-Disposition of its answer.
#include "scripts/http/zip/zip_stream.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "scripts/http/protocol/paths.h"

#ifdef _WIN32
#include "scripts/os/wide_text_win.h"
#endif

namespace scripts {

namespace {

// Bytes asked of the reader at once: a few blocks, so that most data goes to the sink straight
// from this buffer rather than through libarchive's block buffer.
constexpr std::size_t read_chunk_bytes = 4 * zip_block_bytes;
// The longest name the format's 16-bit length field can carry.
constexpr std::size_t max_name_bytes = 0xFFFF;

// libarchive's ZIP layout, for ZipLength: the fixed parts of the records it writes for one entry.
constexpr std::uint64_t local_header_bytes = 30;
constexpr std::uint64_t directory_record_bytes = 46;
// The same in the local header and the directory: "UT" with the modification time (9 bytes) and
// "ux" with owner and group of 4 bytes each (15).
constexpr std::uint64_t shared_extra_bytes = 9 + 15;
// In the local header of a file over 4 GiB: both sizes of 8 bytes.
constexpr std::uint64_t local_zip64_extra_bytes = 4 + 8 + 8;
// After each file's data: CRC and both sizes, of 4 bytes each, or of 8 in ZIP64.
constexpr std::uint64_t descriptor_bytes = 16;
constexpr std::uint64_t zip64_descriptor_bytes = 24;
constexpr std::uint64_t end_record_bytes = 22;
constexpr std::uint64_t zip64_end_records_bytes = 56 + 20; // the record and its locator
constexpr std::uint64_t max_classic_value = 0xFFFFFFFF;
constexpr std::uint64_t max_classic_entries = 0xFFFF;

bool is_valid_entry_name(std::string_view path) {
    if (path.empty() || path.size() >= max_name_bytes || !is_valid_utf8(path))
        return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view component = path.substr(start, slash - start);
        if (component.empty() || component == "." || component == ".." ||
            component.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

struct EntryDeleter {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using EntryPtr = std::unique_ptr<archive_entry, EntryDeleter>;

} // namespace

struct ZipStream::State {
    Sink sink;
    archive* writer = nullptr;
    std::vector<char> chunk = std::vector<char>(read_chunk_bytes);
    bool is_stopped = false;
    bool is_finished = false;
    std::string failure;
    std::uint64_t bytes_sent = 0;
    std::exception_ptr sink_exception; // thrown by the sink inside libarchive; rethrown outside it

    // libarchive's write callback: one block, at most zip_block_bytes.
    static la_ssize_t write_block(archive*, void* client, const void* buffer, std::size_t length) {
        auto& state = *static_cast<State*>(client);
        if (state.is_stopped)
            return -1;
        bool is_taken = false;
        try {
            is_taken = state.sink(std::string_view(static_cast<const char*>(buffer), length));
        } catch (...) {
            state.sink_exception = std::current_exception();
        }
        if (!is_taken) {
            state.stop("the receiver refused the archive");
            return -1;
        }
        state.bytes_sent += length;
        return static_cast<la_ssize_t>(length);
    }

    void stop(const std::string& why) {
        if (!is_stopped) {
            is_stopped = true;
            failure = why;
        }
    }

    // After every libarchive call that may write: a failure stops the archive for good.
    bool check(la_ssize_t result) {
        if (sink_exception) {
            stop("the receiver failed");
            std::rethrow_exception(std::exchange(sink_exception, nullptr));
        }
        if (result < ARCHIVE_WARN || is_stopped) {
            const char* text = archive_error_string(writer);
            stop(text != nullptr ? text : "the archive could not be written");
            return false;
        }
        return true;
    }

    bool write_data(const char* data, std::size_t size) {
        while (size > 0) {
            const la_ssize_t written = archive_write_data(writer, data, size);
            if (!check(written) || written == 0)
                return false;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    // A header for `path` of the given kind; false once the archive has stopped.
    bool write_header(std::string_view path, bool is_folder, std::int64_t modified_unix_s,
                      std::uint64_t size_bytes) {
        EntryPtr entry(archive_entry_new());
        if (!entry)
            throw std::bad_alloc();
        std::string name(path);
        if (is_folder)
            name += '/';
#ifdef _WIN32
        // libarchive reads narrow names in the ANSI code page here; wide names reach UTF-8 intact.
        archive_entry_copy_pathname_w(entry.get(), os::to_wide(name).value_or(std::wstring()).c_str());
#else
        archive_entry_set_pathname_utf8(entry.get(), name.c_str());
#endif
        archive_entry_set_filetype(entry.get(), is_folder ? AE_IFDIR : AE_IFREG);
        // Fixed modes: the server's own owners and permissions are none of the receiver's business.
        archive_entry_set_perm(entry.get(), is_folder ? 0755 : 0644);
        // The time's extra field holds 32 bits, which some unpackers read as signed.
        const std::int64_t seconds = std::clamp<std::int64_t>(modified_unix_s, 0, INT32_MAX);
        archive_entry_set_mtime(entry.get(), static_cast<time_t>(seconds), 0);
        if (!is_folder)
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size_bytes));
        return check(archive_write_header(writer, entry.get()));
    }
};

ZipStream::ZipStream(Sink sink) : state_(std::make_unique<State>()) {
    state_->sink = std::move(sink);
    state_->writer = archive_write_new();
    if (state_->writer == nullptr)
        throw std::bad_alloc();
    // Any of these failing means a libarchive without what the archive needs: a build fault.
    if (archive_write_set_format_zip(state_->writer) != ARCHIVE_OK ||
        archive_write_set_format_option(state_->writer, "zip", "compression", "store") != ARCHIVE_OK ||
        archive_write_set_format_option(state_->writer, "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(state_->writer, static_cast<int>(zip_block_bytes)) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block(state_->writer, 1) != ARCHIVE_OK ||
        archive_write_open2(state_->writer, state_.get(), nullptr, &State::write_block, nullptr, nullptr) !=
            ARCHIVE_OK) {
        const std::string text = archive_error_string(state_->writer) != nullptr
                                     ? archive_error_string(state_->writer)
                                     : "libarchive cannot write stored ZIP archives";
        archive_write_free(state_->writer);
        throw std::runtime_error(text);
    }
}

ZipStream::~ZipStream() {
    // Freeing an open archive closes it, which would write the central directory.
    if (!state_->is_finished)
        state_->stop("the archive was abandoned");
    archive_write_free(state_->writer);
}

ZipEntryOutcome ZipStream::add_folder(std::string_view path, std::int64_t modified_unix_s) {
    if (state_->is_stopped)
        return ZipEntryOutcome::stopped;
    if (!is_valid_entry_name(path))
        return ZipEntryOutcome::bad_name;
    return state_->write_header(path, true, modified_unix_s, 0) ? ZipEntryOutcome::complete
                                                                : ZipEntryOutcome::stopped;
}

ZipFileResult ZipStream::add_file(std::string_view path, std::int64_t modified_unix_s,
                                  std::uint64_t size_bytes, const Reader& read) {
    ZipFileResult result;
    if (state_->is_stopped) {
        result.outcome = ZipEntryOutcome::stopped;
        return result;
    }
    if (!is_valid_entry_name(path)) {
        result.outcome = ZipEntryOutcome::bad_name;
        return result;
    }
    if (!state_->write_header(path, false, modified_unix_s, size_bytes)) {
        result.outcome = ZipEntryOutcome::stopped;
        return result;
    }
    std::vector<char>& chunk = state_->chunk;
    std::uint64_t remaining = size_bytes;
    while (remaining > 0) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), remaining));
        const std::ptrdiff_t got = read(chunk.data(), wanted);
        if (got <= 0) {
            result.outcome = got == 0 ? ZipEntryOutcome::shrank : ZipEntryOutcome::read_failed;
            break;
        }
        const std::size_t taken = std::min(static_cast<std::size_t>(got), wanted);
        if (!state_->write_data(chunk.data(), taken)) {
            result.outcome = ZipEntryOutcome::stopped;
            return result;
        }
        remaining -= taken;
        result.bytes_from_file += taken;
    }
    if (remaining == 0) {
        // One byte more tells a file that grew since its size was taken; the entry ends anyway.
        char extra = 0;
        if (read(&extra, 1) > 0)
            result.outcome = ZipEntryOutcome::grew;
        return result;
    }
    // The headers announced `size_bytes`; a streaming unpacker trusts the local header, so the
    // entry keeps that length, filled with zeros.
    std::fill(chunk.begin(), chunk.end(), '\0');
    while (remaining > 0) {
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), remaining));
        if (!state_->write_data(chunk.data(), length)) {
            result.outcome = ZipEntryOutcome::stopped;
            return result;
        }
        remaining -= length;
    }
    return result;
}

bool ZipStream::finish() {
    if (state_->is_stopped)
        return false;
    const int closed = archive_write_close(state_->writer);
    state_->is_finished = state_->check(closed);
    return state_->is_finished;
}

bool ZipStream::is_stopped() const {
    return state_->is_stopped;
}

const std::string& ZipStream::failure() const {
    return state_->failure;
}

std::uint64_t ZipStream::bytes_sent() const {
    return state_->bytes_sent;
}

bool is_zip_entry_name(std::string_view path) {
    return is_valid_entry_name(path);
}

void ZipLength::add_folder(std::string_view path) {
    add(path.size() + 1, true, 0); // and its trailing "/"
}

void ZipLength::add_file(std::string_view path, std::uint64_t size_bytes) {
    add(path.size(), false, size_bytes);
}

void ZipLength::add(std::size_t name_bytes, bool is_folder, std::uint64_t size_bytes) {
    const bool is_zip64_file = size_bytes > max_classic_value;
    const std::uint64_t offset = entries_bytes_;
    entries_bytes_ += local_header_bytes + name_bytes + shared_extra_bytes +
                      (is_zip64_file ? local_zip64_extra_bytes : 0) + size_bytes;
    if (!is_folder) // the CRC is known only after the data
        entries_bytes_ += is_zip64_file ? zip64_descriptor_bytes : descriptor_bytes;
    directory_bytes_ += directory_record_bytes + name_bytes + shared_extra_bytes;
    // libarchive adds the directory's ZIP64 field past the limit, and each value in it from the
    // limit on (both sizes, as stored entries have one size).
    if (size_bytes > max_classic_value || offset > max_classic_value)
        directory_bytes_ +=
            4 + (size_bytes >= max_classic_value ? 16 : 0) + (offset >= max_classic_value ? 8 : 0);
    ++entry_count_;
}

std::uint64_t ZipLength::total_bytes() const {
    const bool is_zip64_end = directory_bytes_ > max_classic_value || entries_bytes_ > max_classic_value ||
                              entry_count_ > max_classic_entries;
    return entries_bytes_ + directory_bytes_ + (is_zip64_end ? zip64_end_records_bytes : 0) +
           end_record_bytes;
}

std::string zip_folder_name(std::string_view folder_name) {
    const bool is_one_name =
        folder_name.find('/') == std::string_view::npos && is_valid_entry_name(folder_name);
    return is_one_name ? std::string(folder_name) : std::string("folder");
}

std::string zip_content_disposition(std::string_view folder_name) {
    const std::string name = zip_folder_name(folder_name) + ".zip";
    // One "_" for each character the quoted fallback cannot carry safely; a browser that reads
    // filename* never shows it.
    std::string fallback;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80)
            continue; // the rest of a multi-byte character, already replaced
        const bool is_plain = byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\' && byte != '%';
        fallback += is_plain ? c : '_';
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + percent_encode(name);
}

} // namespace scripts
