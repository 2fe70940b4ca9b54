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

// Parses the request head at the start of `bytes` (what has arrived so far). Incomplete until the
// blank line after the headers; failed with an HTTP error code as soon as what has arrived cannot
// become a valid head, or is longer than the limits allow. Line ends may be CRLF or LF.
HeadParse parse_request_head(std::string_view bytes, const HttpSettings& limits);

// Small pieces of header syntax that the other header readers share.
bool is_digits(std::string_view text);               // one or more of 0-9
std::string_view trim_blanks(std::string_view text); // blanks and tabs at both ends

} // namespace scripts
