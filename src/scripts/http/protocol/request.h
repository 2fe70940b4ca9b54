// Parsing of an HTTP request head from a buffer, with size limits.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripts/ascii.h"
#include "scripts/http/settings.h"

namespace scripts {

struct RequestHead {
    std::string request_line; // as received, without its line end
    std::string method;
    std::string target;
    std::string version; // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first header of that name (names compare without case), or null.
    const std::string* header(std::string_view name) const;
};

enum class HeadStatus { incomplete, complete, failed };

struct HeadParse {
    HeadStatus status = HeadStatus::incomplete;
    RequestHead head; // the request line is filled as soon as it is complete
    int error_code = 0;
    std::string error_reason;
};

// Reads a request head as it arrives, in pieces of any size: each line is parsed once, as soon as
// its line end has come, and each byte is looked at a bounded number of times, so a head trickled
// in one byte at a time costs no more than one that comes whole. Only the line not yet ended is
// kept. Incomplete until the blank line after the headers; failed with an HTTP error code as soon
// as what has arrived cannot become a valid head, or is longer than the limits allow. Line ends
// may be CRLF or LF; bytes after the head are not taken.
class RequestHeadReader {
  public:
    explicit RequestHeadReader(const HttpSettings& limits) : limits_(limits) {}

    // Takes the bytes that arrived next; the status after them. Once complete or failed, takes no more.
    HeadStatus add(std::string_view bytes);

    HeadParse& parse() { return parse_; }
    // The request line, or as much of it as has arrived, without its line end; for the log.
    std::string_view request_line_so_far() const;
    // Whether any byte has arrived at all.
    bool has_bytes() const { return bytes_examined_ > 0; }
    // How many bytes were looked at so far, also by the parsing of lines.
    std::size_t bytes_examined() const { return bytes_examined_; }
    // Once complete: how many bytes after the head came with the last bytes added.
    std::size_t bytes_beyond_head() const { return bytes_beyond_head_; }

  private:
    HeadStatus take_line(std::string_view line);

    const HttpSettings limits_;
    HeadParse parse_;
    std::string line_; // the line whose end has not come yet
    bool is_request_line_read_ = false;
    std::size_t header_bytes_ = 0;
    std::size_t bytes_examined_ = 0;
    std::size_t bytes_beyond_head_ = 0;
};

// The whole head at the start of `bytes` at once, as RequestHeadReader reads it.
HeadParse parse_request_head(std::string_view bytes, const HttpSettings& limits);

// Small pieces of header syntax that the other header readers share.
std::string_view trim_blanks(std::string_view text); // blanks and tabs at both ends

} // namespace scripts
