// Texts of HTTP answers and log lines.
#include "scripts/http/response.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "scripts/ascii.h"
#include "scripts/http/paths.h"
#include "scripts/os/system.h"

namespace scripts {

namespace {

// Constant tables only: connection threads may still read them while the process exits.
struct TypeByExtension {
    std::string_view extension; // lower case, without the dot
    std::string_view type;
};

// Read by content_type_for() front to back, first match wins, so a repeated extension would only
// ever use its first entry; extensions must be stored in lower case because the lookup lowers only
// the file's side.
constexpr TypeByExtension content_types[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain"},
    {"md", "text/markdown"},
    {"csv", "text/csv"},
    {"xml", "application/xml"},
    {"vtt", "text/vtt"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"flac", "audio/flac"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/aac"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"ogv", "video/ogg"},
    {"mov", "video/quicktime"},
    {"mkv", "video/x-matroska"},
    {"avi", "video/x-msvideo"},
    {"wasm", "application/wasm"},
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tgz", "application/gzip"},
    {"bz2", "application/x-bzip2"},
    {"xz", "application/x-xz"},
    {"7z", "application/x-7z-compressed"},
    {"tar", "application/x-tar"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"epub", "application/epub+zip"},
    {"apk", "application/vnd.android.package-archive"},
};

struct Reason {
    int code;
    std::string_view phrase;
};

// reason_phrase() scans this in order; a code missing here reads as "Unknown", and error_page()
// would then show, for example, "418 Unknown".
constexpr Reason reasons[] = {
    {200, "OK"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {408, "Request Timeout"},
    {414, "URI Too Long"},
    {416, "Range Not Satisfiable"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {505, "HTTP Version Not Supported"},
};

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when it is not one (overlong
// forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view text) {
    // Bytes are read as unsigned, so the range checks below hold whether char is signed or not.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Bounds-checked, so a sequence cut off by the end of the text yields 0 rather than reading
    // past it.
    const auto is_continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    // Reads the first byte unchecked: the caller must pass a non-empty text.
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // Leads 0xC0 and 0xC1 are left out because they could only encode values below 0x80; for
    // example, C3 A9 gives 2.
    if (lead >= 0xC2 && lead <= 0xDF)
        return is_continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!is_continuation(1) || !is_continuation(2))
            return 0;
        // After E0 a second byte below A0 is an overlong form (below U+0800); after ED one above
        // 9F is a surrogate (U+D800..U+DFFF), so ED A0 80 gives 0.
        if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!is_continuation(1) || !is_continuation(2) || !is_continuation(3))
            return 0;
        // After F0 a second byte below 90 is overlong (below U+10000); after F4 one above 8F
        // passes U+10FFFF. Leads F5..FF and stray continuation bytes fall through to 0.
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Negative, zero or positive as `a` sorts before, with or after `b`, letters without regard to
// case and runs of digits by their value.
int natural_compare(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // Both sides are at a digit, so whole runs are compared as numbers, without converting
        // them, so no run is too long to compare.
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t a_end = i;
            while (a_end < a.size() && is_digit(a[a_end]))
                ++a_end;
            std::size_t b_end = j;
            while (b_end < b.size() && is_digit(b[b_end]))
                ++b_end;
            // Without leading zeros, a longer run is a larger number; runs of any length work.
            while (i + 1 < a_end && a[i] == '0')
                ++i;
            while (j + 1 < b_end && b[j] == '0')
                ++j;
            // With no leading zeros, the shorter run is the smaller number: "file2" against
            // "file10" compares "2" with "10", and length 1 < 2 gives -1; equal lengths then
            // compare digit by digit.
            if (a_end - i != b_end - j)
                return a_end - i < b_end - j ? -1 : 1;
            if (const int order = a.substr(i, a_end - i).compare(b.substr(j, b_end - j)); order != 0)
                return order;
            i = a_end;
            j = b_end;
            continue;
        }
        // Cast to unsigned so that bytes of 0x80 and above sort after all ASCII.
        const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
        const auto y = static_cast<unsigned char>(ascii_lower(b[j]));
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // Everything compared was equal, so the shorter name (a prefix) sorts first.
    if (i < a.size())
        return 1;
    return j < b.size() ? -1 : 0;
}

// "2024-03-05 14:07" in the server's local time, for people.
std::string listing_time_text(std::int64_t unix_s) {
    const std::tm local = os::local_time(static_cast<std::time_t>(unix_s));
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min);
    return text;
}

// "2024-03-05T13:07:09Z", for the datetime attribute, which must not depend on our time zone.
std::string machine_time_text(std::int64_t unix_s) {
    const std::tm utc = os::utc_time(static_cast<std::time_t>(unix_s));
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// The name column may break anywhere so a long name cannot widen the table; size is right-aligned
// and size and time never wrap.
constexpr std::string_view listing_style =
    "body{font-family:system-ui,sans-serif;margin:1em;line-height:1.4}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{text-align:left;padding:.3em .6em;border-bottom:1px solid #ddd;vertical-align:top}"
    "td:first-child{overflow-wrap:anywhere}"
    "td:nth-child(2),th:nth-child(2){text-align:right;white-space:nowrap}"
    "td:nth-child(3){white-space:nowrap}";

} // namespace

std::string_view reason_phrase(int code) {
    for (const auto& reason : reasons)
        if (reason.code == code)
            return reason.phrase;
    return "Unknown";
}

std::string_view content_type_for(std::string_view file_name) {
    // The last dot decides, so "a.tar.gz" gives "gz"; "file." gives an empty extension, which
    // matches nothing.
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    // Lowered so that "PHOTO.JPG" finds "jpg".
    const std::string extension = ascii_lower(file_name.substr(dot + 1));
    for (const auto& entry : content_types)
        if (entry.extension == extension)
            return entry.type;
    return "application/octet-stream";
}

std::string html_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    while (!text.empty()) {
        // The loop guard keeps text non-empty, as utf8_sequence_length() requires.
        const std::size_t length = utf8_sequence_length(text);
        // Only one byte is dropped per replacement, so decoding picks up again at the next byte:
        // "\xC3(" becomes U+FFFD then "(".
        if (length == 0) {
            escaped += "\xEF\xBF\xBD"; // U+FFFD
            text.remove_prefix(1);
            continue;
        }
        // The five escaped characters are ASCII, for which the length is 1; multi-byte sequences
        // always go to the default branch.
        switch (text[0]) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return escaped;
}

std::string log_text(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // C0 controls, DEL and C1 controls become four characters, for example CR gives "\x0d";
        // the buffer holds those four and the terminating zero.
        if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            text += escape;
        } else if (byte < 0x80) {
            text += c;
        } else {
            // A byte of 0xA0..0xFF read as ISO-8859-1 becomes two UTF-8 bytes: 0xE9 gives C3 A9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

bool is_natural_before(std::string_view a, std::string_view b) {
    const int order = natural_compare(a, b);
    // Names equal under natural order, like "007" and "7" or "File" and "file", fall back to byte
    // order, so distinct names never tie and the sort is the same on every run.
    return order != 0 ? order < 0 : a < b;
}

std::string human_size(std::uint64_t size_bytes) {
    if (size_bytes < 1024)
        return std::to_string(size_bytes) + " B";
    constexpr std::array<const char*, 6> units = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(size_bytes);
    std::size_t unit = 0;
    // Anything from 1024 up is at least 1 KiB.
    value /= 1024;
    // Up a unit also when rounding would print "1024".
    while (value >= 1023.5 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // One decimal only below 9.95, since 9.95 would round to "10.0"; 9.96 prints "10 KiB".
    std::snprintf(text, sizeof text, "%.*f %s", value < 9.95 ? 1 : 0, value, units[unit]);
    return text;
}

std::string listing_page(std::string_view display_path, std::vector<ListingEntry> entries) {
    // Taken by value, so the caller's vector is not reordered. When kinds differ, a comes first
    // exactly when it is the folder, putting folders before files.
    std::sort(entries.begin(), entries.end(), [](const ListingEntry& a, const ListingEntry& b) {
        if (a.is_folder != b.is_folder)
            return a.is_folder;
        return is_natural_before(a.name, b.name);
    });
    // Escaped once and used for both the title and the heading.
    const std::string title = "Contents of " + html_escape(display_path);
    std::string page;
    page.reserve(1024 + entries.size() * 256);
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    page += title;
    page += "</title>\n<style>";
    page += listing_style;
    page += "</style>\n</head>\n<body>\n<h1>";
    page += title;
    page += "</h1>\n<table>\n<thead><tr><th>Name</th><th>Size</th><th>Modified</th></tr></thead>\n<tbody>\n";
    // Only the exact path "/" counts as the root; any other path gets a parent link.
    if (display_path != "/")
        page += "<tr><td><a href=\"../\">Parent folder</a></td><td></td><td></td></tr>\n";
    for (const auto& entry : entries) {
        const char* folder_mark = entry.is_folder ? "/" : "";
        // The encoded name is a relative link with no ":" , "?", "#" or "/" of its own.
        page += "<tr><td><a href=\"";
        // Percent-encoded for the link, while the shown text below is HTML-escaped; the trailing
        // "/" makes a folder link resolve inside it.
        page += percent_encode(entry.name);
        page += folder_mark;
        page += "\">";
        page += html_escape(entry.name);
        page += folder_mark;
        page += "</a></td><td>";
        page += entry.is_folder ? std::string("-") : human_size(entry.size_bytes);
        page += "</td><td><time datetime=\"";
        // UTC in the attribute, local time in the visible text.
        page += machine_time_text(entry.modified_unix_s);
        page += "\">";
        page += listing_time_text(entry.modified_unix_s);
        page += "</time></td></tr>\n";
    }
    page += "</tbody>\n</table>\n</body>\n</html>\n";
    return page;
}

std::string error_page(int code, std::string_view reason) {
    // The heading comes only from the code and the fixed phrase table, so only the caller's reason
    // needs escaping.
    const std::string heading = std::to_string(code) + " " + std::string(reason_phrase(code));
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + heading +
           "</title>\n</head>\n<body>\n<h1>" + heading + "</h1>\n<p>" + html_escape(reason) +
           "</p>\n</body>\n</html>\n";
}

} // namespace scripts
