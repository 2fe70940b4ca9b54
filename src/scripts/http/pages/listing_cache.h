// Listings as the handler gets them: read and sorted in turns, since a large folder costs memory
// and time, and shared by the requests for one folder in one state and order, so that many clients
// asking for a large folder at once cost one listing, not one each.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scripts/http/pages/listing.h"
#include "scripts/http/settings.h"
#include "scripts/os/folder.h"

namespace scripts {

// The folder to list: `folder`, opened at `components` below `root`, with its `status`.
struct ListingSource {
    const os::Folder& root;
    const os::Folder& folder;
    const os::FileStatus& status;
    const std::vector<std::string>& components;
};

enum class ListingOutcome {
    ready,      // `listing` holds the entries in the order asked for
    gone,       // the client went away meanwhile
    no_turn,    // no turn to read the folder came within the settings' wait
    unreadable, // the folder could not be read: `error_number` says why
};

struct ListingResult {
    ListingOutcome outcome = ListingOutcome::ready;
    std::shared_ptr<const FolderListing> listing; // ready only
    int error_number = 0;
};

// The entries of `source` in `sort`'s order, shared or read now; `is_client_gone` is asked while
// waiting and between blocks of entries read, so that a client that went away costs no more. On
// the connection's thread.
ListingResult listing_of(const ListingSource& source, ListingSort sort, const HttpSettings& settings,
                         const std::function<bool()>& is_client_gone);

} // namespace scripts
