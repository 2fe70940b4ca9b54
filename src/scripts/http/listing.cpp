// The folder listing: entries, their order and the page in pieces.
#include "scripts/http/listing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>

#include "scripts/ascii.h"
#include "scripts/http/paths.h"
#include "scripts/http/response.h"
#include "scripts/os/system.h"

namespace scripts {

namespace {

// Only the ASCII bytes '0' to '9' count as digits, so bytes of non-ASCII UTF-8 names never start a
// number.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Negative, zero or positive as `a` sorts before, with or after `b`, letters without regard to
// case and runs of digits by their value.
int natural_compare(std::string_view a, std::string_view b) {
    // Walks both names together; where both sides are at a digit it compares the two whole runs as
    // numbers, otherwise one lowered byte against the other. For example "file007" against
    // "file10": the runs are "007" and "10", the zeros are skipped to leave "7", and one digit
    // against two gives -1.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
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
            // After the leading zeros are gone, a run with fewer digits is the smaller number.
            if (a_end - i != b_end - j)
                return a_end - i < b_end - j ? -1 : 1;
            // Runs of equal length compare as text exactly as they do as numbers. Runs such as
            // "07" and "7" come out equal here, so the caller has to break such ties.
            if (const int order = a.substr(i, a_end - i).compare(b.substr(j, b_end - j)); order != 0)
                return order;
            i = a_end;
            j = b_end;
            continue;
        }
        // Comparing as unsigned char puts bytes above 127 after every ASCII byte, the same order
        // that std::string comparison uses for the keys.
        const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
        const auto y = static_cast<unsigned char>(ascii_lower(b[j]));
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // When one name is a prefix of the other under these rules, the shorter one sorts first.
    if (i < a.size())
        return 1;
    return j < b.size() ? -1 : 0;
}

// Appends the sort key of `name`: its bytes with ASCII letters in lower case, and each run of
// digits as one byte that sorts as a digit does against other characters, then the number of its
// digits without leading zeros (4 bytes, most significant first), then those digits. Keys compare
// byte by byte as natural_compare compares the names.
void append_natural_key(std::string& key, std::string_view name) {
    // For example "a07" gives the key 'a', '0', 0, 0, 0, 1, '7'. The four length bytes make a run
    // with fewer significant digits sort first, just as natural_compare does.
    std::size_t i = 0;
    while (i < name.size()) {
        if (!is_digit(name[i])) {
            key += ascii_lower(name[i]);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < name.size() && is_digit(name[end]))
            ++end;
        while (i + 1 < end && name[i] == '0')
            ++i;
        const auto digits = static_cast<std::uint32_t>(end - i);
        // The digit '0' stands for the whole run when it is compared against letters and other
        // characters.
        key += '0';
        // The count goes most significant byte first, so comparing byte by byte orders the counts
        // as numbers.
        for (int shift = 24; shift >= 0; shift -= 8)
            key += static_cast<char>((digits >> shift) & 0xFF);
        key.append(name.substr(i, end - i));
        i = end;
    }
}

// Names may wrap anywhere so that a long name cannot widen the table. Sizes stay right-aligned and
// unbroken, and times stay unbroken.
constexpr std::string_view listing_style =
    "body{font-family:system-ui,sans-serif;margin:1em;line-height:1.4}"
    "table{border-collapse:collapse;width:100%}"
    "th,td{text-align:left;padding:.3em .6em;border-bottom:1px solid #ddd;vertical-align:top}"
    "td:first-child{overflow-wrap:anywhere}"
    "td:nth-child(2),th:nth-child(2){text-align:right;white-space:nowrap}"
    "td:nth-child(3){white-space:nowrap}";

} // namespace

void FolderListing::add(std::string_view name, bool is_folder, std::uint64_t size_bytes,
                        std::int64_t modified_unix_s) {
    // The offset is the buffer's size before the name is appended, which is where the name will
    // begin.
    entries_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size()),
                        size_bytes, modified_unix_s, is_folder});
    names_.append(name);
}

// The returned name is a view into names_. A later add may reallocate that buffer, so any earlier
// view must not be kept across it.
ListingEntry FolderListing::operator[](std::size_t index) const {
    const Stored& stored = entries_[index];
    return {std::string_view(names_).substr(stored.name_offset, stored.name_size), stored.is_folder,
            stored.size_bytes, stored.modified_unix_s};
}

// Only the small records move; names_ stays as it is, because each record still points at its own
// bytes. Every index in `order` must be below size().
void FolderListing::reorder(const std::vector<std::uint32_t>& order) {
    std::vector<Stored> ordered;
    ordered.reserve(order.size());
    for (const auto index : order)
        ordered.push_back(entries_[index]);
    entries_ = std::move(ordered);
}

bool is_natural_before(std::string_view a, std::string_view b) {
    const int order = natural_compare(a, b);
    // Breaking ties by raw bytes puts "File" before "file" and "07" before "7", so two distinct
    // names are never treated as equal.
    return order != 0 ? order < 0 : a < b;
}

void sort_listing(FolderListing& listing) {
    const std::size_t count = listing.size();
    std::string keys;
    // The table has count + 1 starts, so key i runs from key_start[i] up to key_start[i + 1]. All
    // keys share one buffer.
    std::vector<std::uint32_t> key_start(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        key_start[i] = static_cast<std::uint32_t>(keys.size());
        const ListingEntry entry = listing[i];
        // '\0' sorts before '\1', so every folder comes ahead of every file.
        keys += entry.is_folder ? '\0' : '\1'; // folders first
        append_natural_key(keys, entry.name);
    }
    key_start[count] = static_cast<std::uint32_t>(keys.size());
    const auto key_of = [&](std::uint32_t i) {
        return std::string_view(keys).substr(key_start[i], key_start[i + 1] - key_start[i]);
    };
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0U);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int by_key = key_of(a).compare(key_of(b));
        // Keys that are equal break the tie by the names' bytes, the same rule as
        // is_natural_before.
        return by_key != 0 ? by_key < 0 : listing[a].name < listing[b].name;
    });
    listing.reorder(order);
}

// For example 1536 bytes is 1.5 KiB and prints "1.5 KiB". 1048100 bytes is 1023.54 KiB, which
// would round to "1024", so it moves up to 0.9995 MiB and prints "1.0 MiB".
std::string human_size(std::uint64_t size_bytes) {
    if (size_bytes < 1024)
        return std::to_string(size_bytes) + " B";
    constexpr std::array<const char*, 6> units = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(size_bytes);
    std::size_t unit = 0;
    value /= 1024;
    // Up a unit also when rounding would print "1024".
    while (value >= 1023.5 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // One decimal is shown below 9.95 only, since anything from there up would round to "10.0";
    // for example 9.96 prints "10".
    std::snprintf(text, sizeof text, "%.*f %s", value < 9.95 ? 1 : 0, value, units[unit]);
    return text;
}

ListingPage::ListingPage(std::string_view display_path) : display_path_(display_path) {}

void ListingPage::append_head(std::string& page) const {
    const std::string title = "Contents of " + html_escape(display_path_);
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    page += title;
    page += "</title>\n<style>";
    page += listing_style;
    page += "</style>\n</head>\n<body>\n<h1>";
    page += title;
    page += "</h1>\n<table>\n<thead><tr><th>Name</th><th>Size</th><th>Modified</th></tr></thead>\n<tbody>\n";
    // At the root "/" there is no parent folder, so the row is left out.
    if (display_path_ != "/")
        page += "<tr><td><a href=\"../\">Parent folder</a></td><td></td><td></td></tr>\n";
}

void ListingPage::append_row(std::string& page, const ListingEntry& entry) {
    // The same "/" is added to both the link and the text, which marks folders and makes the link
    // point at the folder's canonical form.
    const char* folder_mark = entry.is_folder ? "/" : "";
    // The encoded name is a relative link with no ":" , "?", "#" or "/" of its own.
    page += "<tr><td><a href=\"";
    append_percent_encoded(page, entry.name);
    page += folder_mark;
    page += "\">";
    append_html_escaped(page, entry.name);
    page += folder_mark;
    page += "</a></td><td>";
    if (entry.is_folder)
        page += '-';
    else
        page += human_size(entry.size_bytes);
    page += "</td>";
    append_time(page, entry.modified_unix_s);
    page += "</tr>\n";
}

// "<td><time datetime="2024-03-05T13:07:09Z">2024-03-05 14:07</time></td>": the attribute in UTC,
// which must not depend on our time zone, the text in the server's local time, for people.
void ListingPage::append_time(std::string& page, std::int64_t unix_s) {
    // This rounds down for times before 1970 as well. For example -1 gives minute -1, whose start
    // is -60, so the second below comes out as 59.
    const std::int64_t minute = unix_s >= 0 ? unix_s / 60 : -((-unix_s + 59) / 60);
    // The time texts are made only when the minute changes; entries from the same minute reuse
    // them.
    if (minute != cached_minute_) {
        const auto start = static_cast<std::time_t>(minute * 60);
        const std::tm local = os::local_time(start);
        const std::tm utc = os::utc_time(start);
        char text[48];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min);
        cached_local_minute_ = text;
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min);
        cached_utc_minute_ = text;
        cached_minute_ = minute;
    }
    // The second is always 0 to 59 here, so it is written as exactly two digits.
    const auto second = static_cast<int>(unix_s - cached_minute_ * 60);
    page += "<td><time datetime=\"";
    page += cached_utc_minute_;
    page += ':';
    page += static_cast<char>('0' + second / 10);
    page += static_cast<char>('0' + second % 10);
    page += "Z\">";
    page += cached_local_minute_;
    page += "</time></td>";
}

void ListingPage::append_tail(std::string& page) const {
    page += "</tbody>\n</table>\n</body>\n</html>\n";
}

// The listing is taken by value and sorted here. The whole page is built in memory before it is
// returned.
std::string listing_page(std::string_view display_path, FolderListing listing) {
    sort_listing(listing);
    ListingPage page(display_path);
    std::string text;
    page.append_head(text);
    for (std::size_t i = 0; i < listing.size(); ++i)
        page.append_row(text, listing[i]);
    page.append_tail(text);
    return text;
}

} // namespace scripts
