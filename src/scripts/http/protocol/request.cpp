// Parsing of an HTTP request head.
#include "scripts/http/protocol/request.h"

#include <algorithm>

namespace scripts {

namespace {

// The token characters of method and header names.
bool is_token(std::string_view text) {
    // Non-empty, made of letters, digits and the symbols listed; a blank anywhere fails it.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return is_ascii_letter(c) || is_ascii_digit(c) ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// Tab counts as a control byte, so a tab anywhere in the request line is refused; bytes of 0x80
// and above pass.
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// Lines may end in CRLF or in a bare LF; only one CR is dropped.
std::string_view without_carriage_return(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

// The head read so far is kept inside the returned parse along with the error.
HeadParse failed(HeadParse parse, int code, std::string reason) {
    parse.status = HeadStatus::failed;
    parse.error_code = code;
    parse.error_reason = std::move(reason);
    return parse;
}

// Method, target and version from "GET /path HTTP/1.1"; false with the error set otherwise.
bool parse_request_line(HeadParse& parse) {
    // The first and last blanks split the line, so a line with a single blank, such as "GET /", is
    // refused. "GET  / HTTP/1.1" gives the target " /", which holds a blank and is refused too.
    RequestHead& head = parse.head;
    const std::string_view line = head.request_line;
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
        !is_ascii_digits(version.substr(5, dot - 5)) || !is_ascii_digits(version.substr(dot + 1))) {
        parse = failed(std::move(parse), 400, "Bad request version");
        return false;
    }
    // Leading zeros are stripped first: "HTTP/01.1" passes, "HTTP/2.0" and "HTTP/10.0" answer 505,
    // and "HTTP/0.9" leaves an empty major and passes; the minor number is only required to be
    // digits.
    auto major = version.substr(5, dot - 5);
    // Without a nonzero digit, find gives npos and min clamps it to the length, so "00" becomes
    // empty.
    major.remove_prefix(std::min(major.find_first_not_of('0'), major.size()));
    if (major.size() > 1 || (major.size() == 1 && major[0] > '1')) {
        parse = failed(std::move(parse), 505, "HTTP version not supported");
        return false;
    }
    return true;
}

} // namespace

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Only the first field of that name, ignoring case, is returned; later duplicates are not seen
// here.
const std::string* RequestHead::header(std::string_view name) const {
    for (const auto& [field, value] : headers)
        if (equals_ignoring_case(field, name))
            return &value;
    return nullptr;
}

// `line_` keeps a line's start across calls until its newline arrives. Header lines share what is
// left of max_header_bytes, clamped at zero by min: with a limit of 8192 and 8000 bytes used, a
// new line may hold 192 bytes before its newline.
HeadStatus RequestHeadReader::add(std::string_view bytes) {
    while (parse_.status == HeadStatus::incomplete && !bytes.empty()) {
        const auto end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        bytes_examined_ += piece.size() + (end == std::string_view::npos ? 0 : 1);
        const std::size_t limit =
            is_request_line_read_
                ? limits_.max_header_bytes - std::min(header_bytes_, limits_.max_header_bytes)
                : limits_.max_request_line_bytes;
        // Checked before the piece is kept, so that no line grows past its limit in memory.
        if (line_.size() + piece.size() > limit) {
            if (is_request_line_read_)
                parse_ = failed(std::move(parse_), 431, "Request header fields too large");
            else
                parse_ = failed(std::move(parse_), 414, "Request line too long");
            break;
        }
        // No newline yet: the piece is kept and the next call continues the line.
        if (end == std::string_view::npos) {
            line_.append(piece);
            break;
        }
        bytes.remove_prefix(end + 1);
        // A line that arrived whole is taken straight from `bytes` without a copy; otherwise the
        // kept start is joined to the piece and moved out, and clear leaves `line_` empty for the
        // next line.
        if (line_.empty()) {
            take_line(piece);
        } else {
            line_.append(piece);
            const std::string line = std::move(line_);
            line_.clear();
            take_line(line);
        }
    }
    // The rest of this call's bytes after the blank line, such as the start of a body, is their
    // count.
    if (parse_.status == HeadStatus::complete)
        bytes_beyond_head_ = bytes.size();
    return parse_.status;
}

std::string_view RequestHeadReader::request_line_so_far() const {
    return is_request_line_read_ ? std::string_view(parse_.head.request_line)
                                 : without_carriage_return(line_);
}

// The first line is always the request line, even when empty, which then fails with 400. On
// success the status stays incomplete.
HeadStatus RequestHeadReader::take_line(std::string_view line) {
    bytes_examined_ += line.size();
    if (!is_request_line_read_) {
        is_request_line_read_ = true;
        parse_.head.request_line = without_carriage_return(line);
        parse_.head.headers.reserve(16); // a browser's usual headers, without a move on the way
        parse_request_line(parse_);
        return parse_.status;
    }
    // One more byte counts for the newline, and any CR is still counted here.
    header_bytes_ += line.size() + 1;
    if (header_bytes_ > limits_.max_header_bytes) {
        parse_ = failed(std::move(parse_), 431, "Request header fields too large");
        return parse_.status;
    }
    line = without_carriage_return(line);
    if (line.empty()) {
        parse_.status = HeadStatus::complete;
        return parse_.status;
    }
    if (parse_.head.headers.size() >= limits_.max_header_count) {
        parse_ = failed(std::move(parse_), 431, "Too many header fields");
        return parse_.status;
    }
    // "Host : x" has a blank before the colon, so its name is not a token; a folded continuation
    // line starts with a blank and fails the same way. A CR is refused here only if it is not the
    // line's last byte.
    const auto colon = line.find(':');
    // A line that starts with a blank continues the previous one in an obsolete form that lets
    // headers be smuggled past other parsers; refuse it.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon)) ||
        line.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos) {
        parse_ = failed(std::move(parse_), 400, "Bad header line");
        return parse_.status;
    }
    parse_.head.headers.emplace_back(line.substr(0, colon), trim_blanks(line.substr(colon + 1)));
    return parse_.status;
}

// Reads `bytes` in one go: without a blank line the status stays incomplete.
HeadParse parse_request_head(std::string_view bytes, const HttpSettings& limits) {
    RequestHeadReader reader(limits);
    reader.add(bytes);
    return std::move(reader.parse());
}

} // namespace scripts
