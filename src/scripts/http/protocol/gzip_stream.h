// gzip content encoding for our own pages (listings and error pages), by ISA-L's igzip at its
// fastest level: a listing is a long run of near-identical rows that shrinks some twentyfold, at
// a speed well above what a network carries. Files are never encoded.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace scripts {

// Whether the value of a request's Accept-Encoding (null: no such header) allows gzip: the coding
// "gzip" (or its old name "x-gzip"), or "*", listed with a weight above zero. Always false where
// the program is built without ISA-L (the Windows build), which then never encodes.
bool accepts_gzip(const std::string* accept_encoding);

// One gzip stream written while it is sent: each piece is compressed and what is ready handed to
// `sink`, so the page stays streamed. Runs on one thread (the connection's).
class GzipWriter {
  public:
    // Receives compressed bytes; false stops the writing (the client has gone).
    using Sink = std::function<bool(std::string_view bytes)>;

    explicit GzipWriter(Sink sink);
    ~GzipWriter();
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;

    // Compresses `piece`; with `is_flushed` everything written so far leaves now, decodable, so
    // that a browser can show it while the rest is made. False once `sink` has refused.
    bool write(std::string_view piece, bool is_flushed = false);

    // Ends the stream with its last block and trailer. A stream never finished stays cut short,
    // which a client can tell.
    bool finish();

  private:
    struct State;
    const std::unique_ptr<State> state_;
    const Sink sink_;
};

// `text` as one whole gzip stream.
std::string gzip_compressed(std::string_view text);

} // namespace scripts
