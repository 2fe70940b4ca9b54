// The texts of HTTP answers and log lines: status reasons, content types and escaping. Our pages
// are in listing_page.h.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace scripts {

// A status we send: its reason phrase ("Not Found") and what our error page says of it.
struct StatusText {
    int code;
    std::string_view phrase;
    std::string_view explanation; // empty for statuses that get no error page
};

// The texts of `code`; null for codes we never send.
const StatusText* status_text(int code);

// The reason phrase of the status line: status_text's, "Unknown" for codes we never send.
std::string_view reason_phrase(int code);

// The content type for a file name, from our own table of common types (never the system's
// database, which differs between machines); application/octet-stream when unknown.
std::string_view content_type_for(std::string_view file_name);

// 4993 as "4,993", for counts people read.
std::string grouped_thousands(std::uint64_t number);

// Text safe inside HTML elements and quoted attributes; bytes that are not valid UTF-8 become
// U+FFFD, so that the page stays valid UTF-8 whatever a file is named, and the controls that
// reorder text (U+202A to U+202E, U+2066 to U+2069) show as a marker such as "⟨U+202E⟩", so that
// no name can pass for another. The append form adds it to `out` without a string of its own.
std::string html_escape(std::string_view text);
void append_html_escaped(std::string& out, std::string_view text);

// A request text for the log: bytes read as ISO-8859-1 and written as UTF-8, with control
// characters (C0, DEL, C1), the double quote that closes the log's quoted field and the backslash
// of our escapes written as \xNN, so that a client cannot forge log lines. Longer than
// `max_bytes` of the request, the text is cut there and ends with log_cut_mark, so that one log
// line stays small whatever a client sends.
inline constexpr std::size_t max_logged_request_bytes = 500;
inline constexpr std::string_view log_cut_mark = "[...]";
std::string log_text(std::string_view raw, std::size_t max_bytes = max_logged_request_bytes);

} // namespace scripts
