// Parsing of an HTTP request head.
#include "scripts/http/request.h"

#include <algorithm>

namespace scripts {

namespace {

// The token characters of method and header names.
bool is_token(std::string_view text) {
    // Empty text is not a token. Blanks, colons, "/" and "(" are outside the allowed punctuation,
    // so they fail.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

bool has_control_character(std::string_view text) {
    // Only C0 controls and DEL count here; bytes of 0x80 and above pass. A tab counts as a
    // control, so a tab in the request line is refused.
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Only one CR is removed, which accepts both CRLF and a bare LF. Any further CR stays and is
// refused later.
std::string_view without_carriage_return(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// The parse is taken by value and handed back, so what was read before the error, such as the
// request line, stays in it for the log.
HeadParse failed(HeadParse parse, int code, std::string reason) {
    parse.status = HeadStatus::failed;
    parse.error_code = code;
    parse.error_reason = std::move(reason);
    return parse;
}

// Method, target and version from "GET /path HTTP/1.1"; false with the error set otherwise.
bool parse_request_line(HeadParse& parse) {
    RequestHead& head = parse.head;
    const std::string_view line = head.request_line;
    // With "GET / HTTP/1.1", the first blank is at 3 and the last at 5. A line with fewer than two
    // blanks is refused. Two blanks side by side leave an empty target, which is also refused.
    const auto first_blank = line.find(' ');
    const auto last_blank = line.rfind(' ');
    if (first_blank == std::string_view::npos || first_blank == last_blank) {
        parse = failed(std::move(parse), 400, "Bad request syntax");
        return false;
    }
    head.method = line.substr(0, first_blank);
    head.target = line.substr(first_blank + 1, last_blank - first_blank - 1);
    head.version = line.substr(last_blank + 1);
    if (!is_token(head.method) || head.target.empty() || head.target.find(' ') != std::string::npos ||
        has_control_character(line)) {
        parse = failed(std::move(parse), 400, "Bad request syntax");
        return false;
    }
    const std::string_view version = head.version;
    const auto dot = version.find('.');
    if (!version.starts_with("HTTP/") || dot == std::string_view::npos ||
        !is_digits(version.substr(5, dot - 5)) || !is_digits(version.substr(dot + 1))) {
        parse = failed(std::move(parse), 400, "Bad request version");
        return false;
    }
    auto major = version.substr(5, dot - 5);
    // Leading zeros are dropped first. "HTTP/01.1" is major 1, "HTTP/0.9" leaves an empty major
    // and passes, and "HTTP/2.0" or "HTTP/10.0" gets 505. The minor number is never bounded.
    major.remove_prefix(std::min(major.find_first_not_of('0'), major.size()));
    if (major.size() > 1 || (major.size() == 1 && major[0] > '1')) {
        parse = failed(std::move(parse), 505, "HTTP version not supported");
        return false;
    }
    return true;
}

} // namespace

bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// When a name repeats, the first one wins. The pointer refers into `headers` and holds only while
// that vector is unchanged.
const std::string* RequestHead::header(std::string_view name) const {
    for (const auto& [field, value] : headers)
        if (equals_ignoring_case(field, name))
            return &value;
    return nullptr;
}

HeadParse parse_request_head(std::string_view bytes, const HttpSettings& limits) {
    HeadParse parse;
    // With no LF yet, the head stays incomplete. The exception is when the bytes already exceed
    // the request line limit; then it fails with 414 at once.
    const auto line_end = bytes.find('\n');
    if (line_end == std::string_view::npos)
        return bytes.size() > limits.max_request_line_bytes
                   ? failed(std::move(parse), 414, "Request line too long")
                   : parse;
    // line_end includes a CR before the LF, so with CRLF that CR counts against the limit.
    if (line_end > limits.max_request_line_bytes)
        return failed(std::move(parse), 414, "Request line too long");
    parse.head.request_line = without_carriage_return(bytes.substr(0, line_end));
    if (!parse_request_line(parse))
        return parse;

    std::string_view rest = bytes.substr(line_end + 1);
    std::size_t header_bytes = 0;
    while (true) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos)
            return header_bytes + rest.size() > limits.max_header_bytes
                       ? failed(std::move(parse), 431, "Request header fields too large")
                       : parse;
        // Each line counts together with its line end, including the blank line that ends the
        // head.
        header_bytes += end + 1;
        if (header_bytes > limits.max_header_bytes)
            return failed(std::move(parse), 431, "Request header fields too large");
        const std::string_view line = without_carriage_return(rest.substr(0, end));
        rest.remove_prefix(end + 1);
        if (line.empty()) {
            parse.status = HeadStatus::complete;
            return parse;
        }
        // This runs after the blank-line test, so a head with exactly max_header_count headers
        // still completes.
        if (parse.head.headers.size() >= limits.max_header_count)
            return failed(std::move(parse), 431, "Too many header fields");
        const auto colon = line.find(':');
        // A line that starts with a blank continues the previous one in an obsolete form that
        // lets headers be smuggled past other parsers; refuse it.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)) ||
            line.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos)
            return failed(std::move(parse), 400, "Bad header line");
        // Names keep the case they were sent in. Values lose outer blanks and tabs and may be
        // empty.
        parse.head.headers.emplace_back(line.substr(0, colon), trim_blanks(line.substr(colon + 1)));
    }
}

} // namespace scripts
