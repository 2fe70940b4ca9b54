// gzip streams through ISA-L's igzip at level 0, and the reading of Accept-Encoding.
#include "scripts/http/protocol/gzip_stream.h"

#include <cstdint>
#include <stdexcept>

#ifdef PORVANE_GZIP_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "scripts/ascii.h"

namespace scripts {

#ifdef PORVANE_GZIP_ISAL

namespace {

// The weight of one coding in Accept-Encoding ("gzip;q=0.5"): zero only when it is written as
// zero ("q=0", "q=0.000"); anything unreadable counts as accepted, as browsers never send it.
bool has_weight_above_zero(std::string_view parameters) {
    while (!parameters.empty()) {
        const std::size_t semicolon = parameters.find(';');
        std::string_view parameter = parameters.substr(0, semicolon);
        parameters =
            semicolon == std::string_view::npos ? std::string_view() : parameters.substr(semicolon + 1);
        while (!parameter.empty() && (parameter.front() == ' ' || parameter.front() == '\t'))
            parameter.remove_prefix(1);
        while (!parameter.empty() && (parameter.back() == ' ' || parameter.back() == '\t'))
            parameter.remove_suffix(1);
        if (!starts_with_ignoring_case(parameter, "q="))
            continue;
        const std::string_view value = parameter.substr(2);
        if (value.empty() || value[0] != '0')
            return true;
        for (const char c : value.substr(1))
            if (c != '.' && c != '0')
                return true;
        return false;
    }
    return true;
}

} // namespace

bool accepts_gzip(const std::string* accept_encoding) {
    if (accept_encoding == nullptr)
        return false;
    std::string_view rest = *accept_encoding;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t semicolon = item.find(';');
        std::string_view coding = item.substr(0, semicolon);
        while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
            coding.remove_prefix(1);
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
            coding.remove_suffix(1);
        if (equals_ignoring_case(coding, "gzip") || equals_ignoring_case(coding, "x-gzip") || coding == "*")
            return has_weight_above_zero(semicolon == std::string_view::npos ? std::string_view()
                                                                             : item.substr(semicolon + 1));
    }
    return false;
}

struct GzipWriter::State {
    // On the heap, with the stream's own state of some 100 KiB: connection threads have small
    // stacks.
    isal_zstream stream{};
    // What one call may hand on; a listing's pieces are about 32 KiB before compression.
    static constexpr std::size_t out_bytes = 64 * 1024;
    std::unique_ptr<std::uint8_t[]> out = std::make_unique<std::uint8_t[]>(out_bytes);
    bool is_failed = false;
};

GzipWriter::GzipWriter(Sink sink) : state_(std::make_unique<State>()), sink_(std::move(sink)) {
    isal_deflate_init(&state_->stream);
    // Level 0 needs no buffer of its own and is the fastest.
    state_->stream.level = 0;
    state_->stream.gzip_flag = IGZIP_GZIP;
}

GzipWriter::~GzipWriter() = default;

namespace {

// Runs the stream over what it holds until it has taken all its input and has no more output
// for now, handing each filled stretch to `sink`.
bool run_stream(isal_zstream& stream, std::uint8_t* out, std::size_t out_bytes,
                const GzipWriter::Sink& sink) {
    do {
        stream.next_out = out;
        stream.avail_out = static_cast<std::uint32_t>(out_bytes);
        if (isal_deflate(&stream) != COMP_OK)
            return false;
        const std::size_t made = out_bytes - stream.avail_out;
        if (made > 0 && !sink(std::string_view(reinterpret_cast<const char*>(out), made)))
            return false;
    } while (stream.avail_in > 0 || stream.avail_out == 0 ||
             (stream.end_of_stream != 0 && stream.internal_state.state != ZSTATE_END));
    return true;
}

} // namespace

bool GzipWriter::write(std::string_view piece, bool is_flushed) {
    if (state_->is_failed)
        return false;
    auto& stream = state_->stream;
    // The stream only reads its input.
    stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(piece.data()));
    stream.avail_in = static_cast<std::uint32_t>(piece.size());
    stream.flush = is_flushed ? SYNC_FLUSH : NO_FLUSH;
    state_->is_failed = !run_stream(stream, state_->out.get(), State::out_bytes, sink_);
    return !state_->is_failed;
}

bool GzipWriter::finish() {
    if (state_->is_failed)
        return false;
    auto& stream = state_->stream;
    stream.next_in = nullptr;
    stream.avail_in = 0;
    stream.flush = NO_FLUSH;
    stream.end_of_stream = 1;
    state_->is_failed = !run_stream(stream, state_->out.get(), State::out_bytes, sink_);
    return !state_->is_failed;
}

#else // built without ISA-L: gzip is never chosen, so no stream is ever made

bool accepts_gzip(const std::string*) {
    return false;
}

struct GzipWriter::State {};

GzipWriter::GzipWriter(Sink sink) : state_(std::make_unique<State>()), sink_(std::move(sink)) {
    throw std::logic_error("gzip is not built into this program");
}

GzipWriter::~GzipWriter() = default;

bool GzipWriter::write(std::string_view, bool) {
    return false;
}

bool GzipWriter::finish() {
    return false;
}

#endif

std::string gzip_compressed(std::string_view text) {
    std::string compressed;
    GzipWriter writer([&](std::string_view bytes) {
        compressed += bytes;
        return true;
    });
    writer.write(text);
    writer.finish();
    return compressed;
}

} // namespace scripts
