// The texts of HTTP answers and log lines: status reasons, content types, escaping, the
// folder listing and error pages.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace scripts {

// "Not Found" for 404; "Unknown" for codes we never send.
std::string_view reason_phrase(int code);

// The content type for a file name, from our own table of common types (never the system's
// database, which differs between machines); application/octet-stream when unknown.
std::string_view content_type_for(std::string_view file_name);

// Text safe inside HTML elements and quoted attributes; bytes that are not valid UTF-8 become
// U+FFFD, so that the page stays valid UTF-8 whatever a file is named.
std::string html_escape(std::string_view text);

// A request text for the log: bytes read as ISO-8859-1 and written as UTF-8, with control
// characters (C0, DEL, C1) written as \xNN, so that a client cannot forge log lines.
std::string log_text(std::string_view raw);

struct ListingEntry {
    std::string name; // as on disk
    bool is_folder = false;
    std::uint64_t size_bytes = 0;
    std::int64_t modified_unix_s = 0;
};

// Whether `a` comes before `b` in the listing's order: letters without regard to case, runs of
// digits by their value ("file2" before "file10"); names equal under these rules by their bytes.
bool is_natural_before(std::string_view a, std::string_view b);

// "512 B", "1.5 KiB", "12 MiB", "4.0 GiB".
std::string human_size(std::uint64_t size_bytes);

// An HTML5 page, UTF-8, for phones too: a link to the parent folder except at the root, then the
// folders, then the files, each group in natural order, each entry with its size and modification
// time and linked by its percent-encoded name (folders with "/"). `display_path` is the decoded
// URL path of the folder, shown in the title.
std::string listing_page(std::string_view display_path, std::vector<ListingEntry> entries);

// A short HTML page for an error answer.
std::string error_page(int code, std::string_view reason);

} // namespace scripts
