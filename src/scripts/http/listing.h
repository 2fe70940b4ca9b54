// The folder listing: the entries of one folder with their names held once, their default order,
// and the page as pieces (its head, one row per entry, its tail), so that a page of any length is
// written while it is sent, never held whole.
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

// Whether `a` comes before `b` in the listing's order: letters without regard to case, runs of
// digits by their value ("file2" before "file10"); names equal under these rules by their bytes.
bool is_natural_before(std::string_view a, std::string_view b);

// The default order: folders first, then files, each in the order of is_natural_before. Sorts by
// keys made once per entry, so that each comparison is one comparison of bytes.
void sort_listing(FolderListing& listing);

// "512 B", "1.5 KiB", "12 MiB", "4.0 GiB".
std::string human_size(std::uint64_t size_bytes);

// An HTML5 page, UTF-8, for phones too: a link to the parent folder except at the root, then one
// row per entry in the order given, each with its size and modification time and linked by its
// percent-encoded name (folders with "/"). `display_path` is the decoded URL path of the folder,
// shown in the title.
class ListingPage {
  public:
    explicit ListingPage(std::string_view display_path);

    void append_head(std::string& out) const;
    void append_row(std::string& out, const ListingEntry& entry);
    void append_tail(std::string& out) const;

  private:
    void append_time(std::string& out, std::int64_t unix_s);

    std::string display_path_;
    // The minute whose texts were made last: the entries of a folder often share it.
    std::int64_t cached_minute_ = -1;
    std::string cached_local_minute_; // "2024-03-05 14:07"
    std::string cached_utc_minute_;   // "2024-03-05T13:07"
};

// The whole page at once, in the default order.
std::string listing_page(std::string_view display_path, FolderListing listing);

} // namespace scripts
