// Texts of HTTP answers and log lines.
#include "scripts/http/protocol/response.h"

#include <cstdio>

#include "scripts/ascii.h"
#include "scripts/utf8.h"

namespace scripts {

namespace {

// Constant tables only: connection threads may still read them while the process exits.
struct TypeByExtension {
    // Compared with the file name's extension after ascii_lower, so an entry written in upper case
    // here would never match.
    std::string_view extension; // lower case, without the dot
    std::string_view type;
};

// content_type_for searches this table from the front. Each extension appears only once, so the
// order of the entries changes no answer.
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

// Every status we send: its reason phrase, and what our error page tells a person about it.
constexpr StatusText status_texts[] = {
    {200, "OK", ""},
    {206, "Partial Content", ""},
    {301, "Moved Permanently", "This page has moved."},
    {304, "Not Modified", ""},
    {400, "Bad Request", "The browser sent a request this server cannot read."},
    {403, "Forbidden", "This file or folder may not be opened."},
    {404, "Not Found", "There is nothing here by that name. It may have been moved, renamed or deleted."},
    {408, "Request Timeout", "The request took too long to arrive."},
    {410, "Gone",
     "The shared folder is no longer there. It may have been deleted or moved away on the computer that "
     "shares it."},
    {414, "URI Too Long", "The address is too long for this server."},
    {416, "Range Not Satisfiable", "That part of the file does not exist. The file may have changed."},
    {421, "Misdirected Request",
     "This server answers only the addresses of this computer. Open it by an address that its window lists."},
    {431, "Request Header Fields Too Large",
     "The request carried more header data than this server accepts."},
    {500, "Internal Server Error", "Something went wrong on the server."},
    {501, "Not Implemented", "This server only fetches files and folders."},
    {503, "Service Unavailable", "The server is busy. Try again in a moment."},
    {505, "HTTP Version Not Supported", "This server speaks HTTP/1.0 and HTTP/1.1 only."},
};

// "⟨U+202E⟩" for the control: "invoice<U+202E>gpj.exe" would otherwise show as "invoiceexe.jpg".
void append_bidi_marker(std::string& out, char32_t control) {
    constexpr char hex_digits[] = "0123456789ABCDEF";
    // The marker opens with U+27E8. The shifts 12, 8, 4 and 0 then give four hex digits, so U+202E
    // writes 2, 0, 2 and E. Four digits are enough because both ranges that the header lists lie
    // below U+FFFF.
    out += "\xE2\x9F\xA8U+"; // U+27E8
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex_digits[(control >> shift) & 0xF];
    out += "\xE2\x9F\xA9"; // U+27E9
}

} // namespace

// A linear scan. The pointer it returns points into the static table, so it stays valid for the
// whole process; null means the code is not in the table.
const StatusText* status_text(int code) {
    for (const auto& text : status_texts)
        if (text.code == code)
            return &text;
    return nullptr;
}

std::string_view reason_phrase(int code) {
    const StatusText* text = status_text(code);
    return text != nullptr ? text->phrase : "Unknown";
}

std::string_view content_type_for(std::string_view file_name) {
    // rfind finds the last dot, so "Backup.TAR.GZ" gives "gz" after lowering, and therefore
    // application/gzip. A name that ends in a dot gives an empty extension, which matches no
    // entry.
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    const std::string extension = ascii_lower(file_name.substr(dot + 1));
    for (const auto& entry : content_types)
        if (entry.extension == extension)
            return entry.type;
    return "application/octet-stream";
}

// A worked case: 1234567 has 7 digits. A comma goes before each index where the number of digits
// left is a multiple of three. That puts commas before index 1 (6 left) and index 4 (3 left),
// giving "1,234,567". Numbers under 1000 get no comma.
std::string grouped_thousands(std::uint64_t number) {
    const std::string digits = std::to_string(number);
    std::string text;
    // size / 3 is at least the (size - 1) / 3 commas that get added, so the text never has to grow
    // again.
    text.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

std::string html_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    append_html_escaped(escaped, text);
    return escaped;
}

void append_html_escaped(std::string& escaped, std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = utf8_sequence_length(text);
        // A byte that starts no valid sequence becomes one U+FFFD, and only that byte is dropped.
        // The next byte is then tried as the start of a sequence, so three bad bytes give three
        // replacement characters.
        if (length == 0) {
            escaped += "\xEF\xBF\xBD"; // U+FFFD
            text.remove_prefix(1);
            continue;
        }
        // The five escaped characters are single ASCII bytes. The lead byte of a multibyte
        // sequence is 0x80 or above, so it never matches them and reaches the default case.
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
            // Every reordering control the header names needs three bytes in UTF-8, so only
            // sequences of that length are decoded. Sequences of any other length pass 0, which
            // lies outside those ranges.
            if (const char32_t c = length == 3 ? utf8_code_point(text.substr(0, 3)) : 0; is_bidi_control(c))
                append_bidi_marker(escaped, c);
            else
                escaped.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
}

std::string log_text(std::string_view raw, std::size_t max_bytes) {
    // The cut is made on the raw bytes, before escaping. So 500 control bytes still become 2000
    // characters of \xNN, followed by the mark.
    const bool is_cut = raw.size() > max_bytes;
    if (is_cut)
        raw = raw.substr(0, max_bytes);
    std::string text;
    text.reserve(raw.size() + log_cut_mark.size());
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0) || c == '"' || c == '\\') {
            char escape[5];
            // Four characters and the terminator: "\x" and two lower-case hex digits, so a tab
            // becomes \x09.
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            text += escape;
        } else if (byte < 0x80) {
            text += c;
        } else {
            // Bytes 0xA0 to 0xFF are the ISO-8859-1 code points of the same value, written as two
            // UTF-8 bytes. For example, 0xE9 becomes 0xC3 0xA9.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    // The mark is added after escaping, so it is never escaped itself.
    if (is_cut)
        text += log_cut_mark;
    return text;
}

} // namespace scripts
