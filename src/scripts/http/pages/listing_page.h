// The folder listing page and the error pages: phone first, sortable on the server, filterable
// in the browser, with a QR code of the page's own address. A listing leaves in pieces: its head
// before the folder is read, then its rows and its tail while they are written.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "scripts/http/pages/listing.h"

namespace scripts {

// Views only: what they view must outlive the writing of the page.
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
    // Opened through a loopback name, whose address no phone can open: the page's address through
    // each network address of this computer (see phone_addresses.h) takes page_url's place, one
    // QR code each.
    bool is_opened_through_loopback = false;
    std::span<const std::string> network_page_urls{};
    // Rows, or tiles with the pictures' previews and a viewer; every link of the page keeps it.
    ListingView view = ListingView::list;
};

// The page up to the first row: head, breadcrumbs, the filter box, the switch between list and
// grid, the download link, QR code, sort headings. It needs no entry, so it can leave while the
// folder is read.
std::string listing_head(const ListingContext& context);

// Receives the page a piece at a time; false stops the writing (the client has gone).
using PageWriter = std::function<bool(std::string_view piece)>;

// The rows of `listing` in its order, then the rest of the page, handed to `write` in pieces of
// about `piece_bytes`. Each row (or tile) is a link relative to the folder: the entry's
// percent-encoded name, for a folder with "/" and the query of the order and the view. False as
// soon as `write` returns false.
bool write_listing_rows(const ListingContext& context, const FolderListing& listing, const PageWriter& write,
                        std::size_t piece_bytes = 32 * 1024);

// The nearest folder above a missing path that is there: its URL path and its name.
struct NearestFolder {
    std::string url_path;
    std::string name;
};

// An error answer's page in the listing's style, readable on a phone, with a link to the served
// folder's root, named `served_folder_name`; none without it. `detail` is the server's reason,
// shown in small print. With `nearest`, a link to it comes first.
std::string styled_error_page(int code, std::string_view detail,
                              std::optional<std::string_view> served_folder_name, std::string_view nonce,
                              const std::optional<NearestFolder>& nearest = std::nullopt);

} // namespace scripts
