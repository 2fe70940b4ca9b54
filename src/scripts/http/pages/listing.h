// The folder listing: the entries of one folder with their names held once, and the orders a
// listing is shown in (by name, size or modification time, either way, folders always first).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scripts {

// One entry as the page shows it; `name` points into the FolderListing that holds it.
struct ListingEntry {
    std::string_view name; // as on disk
    bool is_folder = false;
    std::uint64_t size_bytes = 0;
    std::int64_t modified_unix_s = 0;
};

// The entries of one folder. All names live in one buffer, so an entry costs its name's bytes and
// a few numbers, whatever the length of the name.
class FolderListing {
  public:
    void add(std::string_view name, bool is_folder, std::uint64_t size_bytes, std::int64_t modified_unix_s);

    std::size_t size() const { return entries_.size(); }
    ListingEntry operator[](std::size_t index) const;

    // Puts the entries in the order of `order`, which lists every index once.
    void reorder(const std::vector<std::uint32_t>& order);

  private:
    struct Stored {
        std::uint32_t name_offset;
        std::uint32_t name_size;
        std::uint64_t size_bytes;
        std::int64_t modified_unix_s;
        bool is_folder;
    };
    std::string names_;
    std::vector<Stored> entries_;
};

enum class SortKey { name, size, time };
enum class SortOrder { ascending, descending };

struct ListingSort {
    SortKey key = SortKey::name;
    SortOrder order = SortOrder::ascending;

    friend bool operator==(const ListingSort&, const ListingSort&) = default;
};

// The order a listing is shown in, from a request's query (raw, without "?"):
// "sort=name|size|time" and "order=asc|desc". A missing, unknown or malformed value leaves that
// part at its default (name; ascending for names, descending, largest or newest first, for size
// and time); other parameters are ignored. Never an error: any query gives a listing.
ListingSort parse_listing_sort(std::string_view query);

// The order a key starts in: ascending for names, descending (largest, newest first) for size and
// time.
SortOrder default_order_of(SortKey key);

// The query that asks for `sort`, "?sort=size&order=desc".
std::string sort_query(ListingSort sort);

// The same, but empty for the default order, so that links in a listing in the default order
// carry no query at all.
std::string listing_sort_query(ListingSort sort);

// How a listing shows its entries: rows with size and time, or tiles with the pictures' previews.
enum class ListingView { list, grid };

// The parameter that asks for the grid, added to a listing's query.
inline constexpr std::string_view grid_view_parameter = "view=grid";

// "view=grid" among a request's parameters asks for the grid; anything else gives the list.
ListingView parse_listing_view(std::string_view query);

// The query that the listing's own links carry to keep its order and its view,
// "?sort=size&order=desc&view=grid"; empty for the default order in the list.
std::string listing_query(ListingSort sort, ListingView view);

// Whether `a` comes before `b` in the listing's name order: letters without regard to case, runs
// of digits by their value ("file2" before "file10"); names equal under these rules by their
// bytes. The definition that sort_listing's keys follow.
bool is_natural_before(std::string_view a, std::string_view b);

// Puts the entries in the listing's order: folders first, then by the sort's key, names in the
// order of is_natural_before, entries equal by size or time by name. A folder's own size says
// nothing about what it holds: folders sorted by size stay in name order. Each name's key is made
// once, so that a comparison of names is one comparison of bytes (bench/listing_page_bench).
void sort_listing(FolderListing& listing, ListingSort sort);

// "512 B", "1.5 KiB", "12 MiB", "4.0 GiB".
std::string human_size(std::uint64_t size_bytes);

} // namespace scripts
