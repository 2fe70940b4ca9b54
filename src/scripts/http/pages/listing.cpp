// The folder listing: its entries and their orders.
#include "scripts/http/pages/listing.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "scripts/ascii.h"
#include "scripts/http/protocol/paths.h"

namespace scripts {

namespace {

// Negative, zero or positive as `a` sorts before, with or after `b`, letters without regard to
// case and runs of digits by their value.
int natural_compare(std::string_view a, std::string_view b) {
    // i and j advance separately, because equal numbers can have digit runs of different lengths
    // ("007" against "7").
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        // When both sides are at a digit, the whole runs compare by value. For "file2" against
        // "file10", the runs "2" and "10" give 2 < 10, so file2 comes first.
        if (is_ascii_digit(a[i]) && is_ascii_digit(b[j])) {
            std::size_t a_end = i;
            while (a_end < a.size() && is_ascii_digit(a[a_end]))
                ++a_end;
            std::size_t b_end = j;
            while (b_end < b.size() && is_ascii_digit(b[b_end]))
                ++b_end;
            // Without leading zeros, a longer run is a larger number; runs of any length work.
            while (i + 1 < a_end && a[i] == '0')
                ++i;
            while (j + 1 < b_end && b[j] == '0')
                ++j;
            if (const auto order = compare_digit_strings(a.substr(i, a_end - i), b.substr(j, b_end - j));
                std::is_neq(order))
                return std::is_lt(order) ? -1 : 1;
            // Equal numbers: continue after both runs. So "a007" and "a7" compare equal here, and
            // only is_natural_before's byte tie-break separates them.
            i = a_end;
            j = b_end;
            continue;
        }
        // This also handles a digit against a non-digit. Bytes compare as unsigned, so bytes of
        // 0x80 and above sort after ASCII, and '5' sorts before 'a'.
        const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
        const auto y = static_cast<unsigned char>(ascii_lower(b[j]));
        if (x != y)
            return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // All compared parts matched, so the shorter name comes first: "file" before "file1".
    if (i < a.size())
        return 1;
    return j < b.size() ? -1 : 0;
}

// Appends the sort key of `name`: its bytes with ASCII letters in lower case, and each run of
// digits as '0' (which sorts against any other character as a digit does), then the number of
// its digits without leading zeros (4 bytes, most significant first), then those digits. Keys
// compare byte by byte as natural_compare compares the names.
void append_natural_key(std::string& key, std::string_view name) {
    // "File007" becomes "file", then '0', then bytes 00 00 00 01, then "7". A marker of '0' sorts
    // against any non-digit exactly as every digit does, since digits are contiguous. The run's
    // length comes next, so "a10" (length 2) sorts after "a9" (length 1) before any digit is
    // compared.
    std::size_t i = 0;
    while (i < name.size()) {
        if (!is_ascii_digit(name[i])) {
            key += ascii_lower(name[i]);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < name.size() && is_ascii_digit(name[end]))
            ++end;
        while (i + 1 < end && name[i] == '0')
            ++i;
        const auto digits = static_cast<std::uint32_t>(end - i);
        key += '0';
        for (int shift = 24; shift >= 0; shift -= 8)
            key += static_cast<char>((digits >> shift) & 0xFF);
        key.append(name.substr(i, end - i));
        i = end;
    }
}

struct KeyWord {
    SortKey key;
    std::string_view word;
};

// sort_query indexes this array by SortKey, so it must stay in the enum's order.
constexpr KeyWord key_words[] = {{SortKey::name, "name"}, {SortKey::size, "size"}, {SortKey::time, "time"}};

} // namespace

SortOrder default_order_of(SortKey key) {
    return key == SortKey::name ? SortOrder::ascending : SortOrder::descending;
}

// Names are kept as an offset into names_, not as a pointer, so reallocation of names_ as it grows
// leaves earlier entries valid.
void FolderListing::add(std::string_view name, bool is_folder, std::uint64_t size_bytes,
                        std::int64_t modified_unix_s) {
    entries_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint32_t>(name.size()),
                        size_bytes, modified_unix_s, is_folder});
    names_.append(name);
}

// The returned name views names_, so it stays valid only until the next add, which may reallocate
// the buffer.
ListingEntry FolderListing::operator[](std::size_t index) const {
    const Stored& stored = entries_[index];
    return {std::string_view(names_).substr(stored.name_offset, stored.name_size), stored.is_folder,
            stored.size_bytes, stored.modified_unix_s};
}

// Only the small records move; names_ is untouched and the offsets stay correct.
void FolderListing::reorder(const std::vector<std::uint32_t>& order) {
    std::vector<Stored> ordered;
    ordered.reserve(order.size());
    for (const auto index : order)
        ordered.push_back(entries_[index]);
    entries_ = std::move(ordered);
}

// The byte tie-break makes the order total: "a007" and "a7" are equal naturally, and '0' < '7'
// puts "a007" first.
bool is_natural_before(std::string_view a, std::string_view b) {
    const int order = natural_compare(a, b);
    return order != 0 ? order < 0 : a < b;
}

// Later parameters override earlier ones. "sort=size" alone gives size, descending.
// "sort=size&order=asc" gives size, ascending.
ListingSort parse_listing_sort(std::string_view query) {
    // Plain flags rather than std::optional, about which GCC 12 warns falsely at -O2.
    ListingSort sort;
    bool is_order_given = false;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view parameter = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view name = parameter.substr(0, equals);
        const std::string_view value = parameter.substr(equals + 1);
        if (name == "sort") {
            // An unknown value resets the key to name; it does not keep a key set by an earlier
            // "sort=".
            sort.key = SortKey::name;
            for (const auto& known : key_words)
                if (value == known.word)
                    sort.key = known.key;
        } else if (name == "order") {
            // Every "order" parameter resets this flag, so "order=asc&order=up" falls back to the
            // key's default order.
            is_order_given = value == "asc" || value == "desc";
            sort.order = value == "desc" ? SortOrder::descending : SortOrder::ascending;
        }
    }
    if (!is_order_given)
        sort.order = default_order_of(sort.key);
    return sort;
}

std::string sort_query(ListingSort sort) {
    return "?sort=" + std::string(key_words[static_cast<int>(sort.key)].word) +
           "&order=" + (sort.order == SortOrder::ascending ? "asc" : "desc");
}

// Only {name, ascending}, the default ListingSort, yields an empty query.
std::string listing_sort_query(ListingSort sort) {
    return sort == ListingSort{} ? std::string() : sort_query(sort);
}

ListingView parse_listing_view(std::string_view query) {
    return query_parameter(query, "view") == "grid" ? ListingView::grid : ListingView::list;
}

std::string listing_query(ListingSort sort, ListingView view) {
    std::string query = listing_sort_query(sort);
    if (view == ListingView::grid) {
        // Default sort in grid view gives "?view=grid". Otherwise the grid parameter follows the
        // sort with "&".
        query += query.empty() ? '?' : '&';
        query += grid_view_parameter;
    }
    return query;
}

void sort_listing(FolderListing& listing, ListingSort sort) {
    // All keys in one buffer: one allocation, and items small enough to move cheaply.
    struct Item {
        // Flipping the top bit maps signed times onto unsigned numbers with the same order: -1
        // becomes 0x7FFF…F and 0 becomes 0x8000…0. Folders sorted by size keep 0, so they tie with
        // each other and fall to name order.
        std::uint64_t number; // size, or time shifted to unsigned; 0 when sorting by name
        std::uint32_t key_start;
        std::uint32_t key_length;
        std::uint32_t index;
        bool is_folder;
    };
    const std::size_t count = listing.size();
    std::size_t name_bytes = 0;
    for (std::size_t i = 0; i < count; ++i)
        name_bytes += listing[i].name.size();
    std::string keys;
    // Each digit run adds 5 bytes to its key (marker and length), so half again the name bytes is
    // only an estimate to avoid most regrowth.
    keys.reserve(name_bytes + name_bytes / 2);
    std::vector<Item> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ListingEntry entry = listing[i];
        std::uint64_t number = 0;
        if (sort.key == SortKey::size && !entry.is_folder)
            number = entry.size_bytes;
        else if (sort.key == SortKey::time)
            number = static_cast<std::uint64_t>(entry.modified_unix_s) ^ (std::uint64_t{1} << 63);
        const std::size_t start = keys.size();
        append_natural_key(keys, entry.name);
        items.push_back({number, static_cast<std::uint32_t>(start),
                         static_cast<std::uint32_t>(keys.size() - start), static_cast<std::uint32_t>(i),
                         entry.is_folder});
    }
    const std::string_view all_keys = keys;
    const auto name_before = [&](const Item& a, const Item& b) {
        const int order =
            all_keys.substr(a.key_start, a.key_length).compare(all_keys.substr(b.key_start, b.key_length));
        // Same tie-break as is_natural_before: equal keys fall back to the raw name bytes.
        return order != 0 ? order < 0 : listing[a.index].name < listing[b.index].name;
    };
    const bool is_descending = sort.order == SortOrder::descending;
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        // Folders lead in either direction, because this test comes before the direction is
        // applied.
        if (a.is_folder != b.is_folder)
            return a.is_folder;
        if (sort.key == SortKey::name)
            return is_descending ? name_before(b, a) : name_before(a, b);
        if (a.number != b.number)
            return is_descending ? a.number > b.number : a.number < b.number;
        return name_before(a, b);
    });
    std::vector<std::uint32_t> order;
    order.reserve(count);
    for (const Item& item : items)
        order.push_back(item.index);
    listing.reorder(order);
}

std::string human_size(std::uint64_t size_bytes) {
    if (size_bytes < 1024)
        return std::to_string(size_bytes) + " B";
    constexpr std::array<const char*, 6> units = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // 1536 bytes gives 1.5, shown as "1.5 KiB". 10240 bytes gives 10.0, which is at least 9.95, so
    // no decimal: "10 KiB".
    double value = static_cast<double>(size_bytes);
    std::size_t unit = 0;
    value /= 1024;
    // Up a unit also when rounding would print "1024".
    while (value >= 1023.5 && unit + 1 < units.size()) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    // Below 9.95, one decimal is shown. From 9.95 up, one decimal would print "10.0", so the value
    // is shown whole.
    std::snprintf(text, sizeof text, "%.*f %s", value < 9.95 ? 1 : 0, value, units[unit]);
    return text;
}

} // namespace scripts
