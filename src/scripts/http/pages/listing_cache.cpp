// Listings read in turns and shared while fresh.
#include "scripts/http/pages/listing_cache.h"

#include "scripts/http/pages/shared_budget.h"

#include <map>
#include <mutex>

namespace scripts {

namespace {

// Turns for building listings, shared by every server of the process: reading and sorting a large
// folder costs memory and time, so only a few are built at once. Made once and never destroyed:
// connection threads may still use it while the process exits.
SharedBudget& listing_turns() {
    static SharedBudget* const turns = new SharedBudget;
    return *turns;
}

// Holds one turn for as long as it lives.
class ListingTurn {
  public:
    // A client that goes away while waiting leaves the queue.
    ListingTurn(const HttpSettings& settings, const std::function<bool()>& is_client_gone)
        : is_taken_(listing_turns().take(1, settings.max_listings_at_once, settings.listing_turn_wait,
                                         is_client_gone)) {}
    ~ListingTurn() { release(); }
    ListingTurn(const ListingTurn&) = delete;
    ListingTurn& operator=(const ListingTurn&) = delete;

    bool is_taken() const { return is_taken_; }
    void release() {
        if (is_taken_)
            listing_turns().give_back(1);
        is_taken_ = false;
    }

  private:
    bool is_taken_;
};

// Listings being sent, shared by the requests for one folder in one state: many clients asking for
// a large folder at once cost one listing, not one each. A listing is shared only while some
// request still holds it and for a short time after it was read, so a shared one is never more
// than that out of date. Made once and never destroyed: connection threads may still use it while
// the process exits.
class SharedListings {
  public:
    static SharedListings& instance() {
        static SharedListings* const listings = new SharedListings;
        return *listings;
    }

    std::shared_ptr<const FolderListing> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        const auto found = listings_.find(key);
        if (found == listings_.end() || std::chrono::steady_clock::now() - found->second.read_at > fresh_time)
            return nullptr;
        return found->second.listing.lock();
    }

    void keep(const std::string& key, const std::shared_ptr<const FolderListing>& listing) {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(listings_, [&](const auto& item) {
            return item.second.listing.expired() || now - item.second.read_at > fresh_time;
        });
        listings_[key] = {listing, now};
    }

  private:
    static constexpr auto fresh_time = std::chrono::seconds(2);
    struct Kept {
        std::weak_ptr<const FolderListing> listing;
        std::chrono::steady_clock::time_point read_at;
    };
    std::mutex mutex_; // guards listings_
    std::map<std::string, Kept> listings_;
};

// The key of a folder's listing: where it was asked for, which folder that was, when it last
// changed (an entry added, removed or renamed) and the order it is in.
std::string listing_key(const std::vector<std::string>& components, const os::FileStatus& folder,
                        ListingSort sort) {
    std::string key = std::to_string(folder.file_id) + "." + std::to_string(folder.modified_unix_s) + "." +
                      std::to_string(folder.modified_ns);
    for (const auto& component : components) {
        key += '/';
        key += component;
    }
    return key + sort_query(sort);
}

} // namespace

ListingResult listing_of(const ListingSource& source, ListingSort sort, const HttpSettings& settings,
                         const std::function<bool()>& is_client_gone) {
    const std::string key = listing_key(source.components, source.status, sort);
    auto& shared = SharedListings::instance();
    if (auto listing = shared.find(key))
        return {ListingOutcome::ready, std::move(listing), 0};
    ListingTurn turn(settings, is_client_gone);
    if (is_client_gone())
        return {ListingOutcome::gone, nullptr, 0};
    if (!turn.is_taken())
        return {ListingOutcome::no_turn, nullptr, 0};
    if (auto listing = shared.find(key)) // built by another request while this one waited
        return {ListingOutcome::ready, std::move(listing), 0};
    auto built = std::make_shared<FolderListing>();
    bool is_gone = false;
    int error_number = 0;
    const bool is_read = os::read_visible_entries(
        source.root, source.folder, source.components,
        [&](const os::VisibleEntry& entry) {
            built->add(entry.name, entry.is_folder, entry.size_bytes, entry.modified_unix_s);
            is_gone = built->size() % entries_read_between_client_checks == 0 && is_client_gone();
            return !is_gone;
        },
        error_number);
    if (is_gone)
        return {ListingOutcome::gone, nullptr, 0};
    if (!is_read)
        return {ListingOutcome::unreadable, nullptr, error_number};
    sort_listing(*built, sort);
    shared.keep(key, built);
    return {ListingOutcome::ready, std::move(built), 0};
}

} // namespace scripts
