// The folder listing page and the error pages: phone first, sortable on the server, filterable
// in the browser, with a QR code of the page's own address. A listing is made in three pieces, so
// that it can be sent while the folder is read: the head, one row per entry, the tail.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/http/response.h"

namespace scripts {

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

// The query that asks for `sort`, "?sort=size&order=desc"; empty for the default order, so that
// links in a listing in the default order carry no query at all.
std::string listing_sort_query(ListingSort sort);

// Puts `entries` in the listing's order: folders first, then by the sort key; names in natural
// order (is_natural_before), and entries equal by size or time by name. Keys are computed once
// per entry, so that sorting 100,000 entries takes about half the time of comparing their names
// (bench/listing_page_bench).
void sort_listing(std::vector<ListingEntry>& entries, ListingSort sort);

// Views only: what they view must outlive the rendering of the page.
struct ListingContext {
    // The served folder's own name (its last path component), which names the root in the
    // breadcrumbs; empty when the whole file system is served.
    std::string_view served_folder_name;
    // The listed folder below the served one, decoded, as the URL path names it.
    std::span<const std::string> components;
    ListingSort sort;
    // The answer's Content-Security-Policy nonce (see page_security.h), carried by the page's
    // inline style and script.
    std::string_view nonce;
    // The page's own address for its QR code (see page_url in qr_code.h); empty: no QR code.
    std::string_view page_url;
};

// The page up to the first row: head, breadcrumbs, filter box, QR code, sort headings.
std::string listing_head(const ListingContext& context);

// One entry's row, appended to `page`: a link relative to the folder, by the percent-encoded
// name (folders with "/" and the sort's query), the name, size and modification time.
// `row_index` counts the rows appended before this one; rows are grouped by it, so that the
// browser can leave the groups off screen alone.
void append_listing_row(std::string& page, const ListingEntry& entry, const ListingContext& context,
                        std::size_t row_index);

struct ListingCounts {
    std::size_t folders = 0;
    std::size_t files = 0;
};

// The rest of the page after the last row: the counts and the filter's script. `counts` are of
// the rows appended.
std::string listing_tail(const ListingContext& context, ListingCounts counts);

// The whole listing of `entries` at once, sorted as `context` says.
std::string full_listing_page(const ListingContext& context, std::vector<ListingEntry> entries);

// An error answer's page in the listing's style, readable on a phone, with a link to the served
// folder's root. `detail` is the server's reason, shown in small print.
std::string styled_error_page(int code, std::string_view detail, std::string_view served_folder_name,
                              std::string_view nonce);

} // namespace scripts
