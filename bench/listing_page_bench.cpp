// Times the listing's work on large folders, against a peer measured in the same run: sorting
// 100,000 entries in each order against std::sort over is_natural_before, and writing the page of
// 100,000 and of 10,000 entries, with modification times that share a minute or all differ, and
// the grid of 10,000.
//
//   listing_page_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "scripts/http/pages/listing_page.h"

namespace {

using Clock = std::chrono::steady_clock;

scripts::FolderListing make_listing(int count, bool is_time_shared) {
    scripts::FolderListing listing;
    const char* stems[] = {"IMG_", "Track ", "report-v", "Été ", "notes", "Backup 2024-"};
    for (int i = 0; i < count; ++i) {
        const int mixed = (i * 7919) % count;
        const std::string name =
            std::string(stems[mixed % 6]) + std::to_string(mixed) + (i % 5 ? ".jpg" : "");
        listing.add(name, i % 50 == 0, static_cast<std::uint64_t>((mixed * 104729LL) % 5000000),
                    is_time_shared ? 1700000000 : 1700000000 + static_cast<std::int64_t>(mixed) * 97);
    }
    return listing;
}

template <typename Work> double median_ms(int rounds, Work work) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto many = make_listing(100000, false);

    const double compared_ms = median_ms(rounds, [&] {
        std::vector<std::uint32_t> order(many.size());
        std::iota(order.begin(), order.end(), 0U);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const auto x = many[a];
            const auto y = many[b];
            return x.is_folder != y.is_folder ? x.is_folder : scripts::is_natural_before(x.name, y.name);
        });
    });
    std::printf("sort 100,000 by comparing names: %.1f ms\n", compared_ms);
    for (const auto key : {scripts::SortKey::name, scripts::SortKey::size, scripts::SortKey::time}) {
        for (const auto order : {scripts::SortOrder::ascending, scripts::SortOrder::descending}) {
            const scripts::ListingSort sort{key, order};
            const double keyed_ms = median_ms(rounds, [&] {
                auto listing = many;
                scripts::sort_listing(listing, sort);
            });
            std::printf("sort 100,000 %-22s %.1f ms; ratio to comparing names %.2f\n",
                        (scripts::sort_query(sort) + ":").c_str(), keyed_ms, keyed_ms / compared_ms);
        }
    }

    const std::vector<std::string> components = {"Photos"};
    scripts::ListingContext context{"Shared", components, {}, "nonce", "http://192.168.1.20:8000/Photos/"};
    const auto time_page = [&](const scripts::FolderListing& listing, std::size_t& bytes) {
        return median_ms(rounds, [&] {
            bytes = scripts::listing_head(context).size();
            scripts::write_listing_rows(context, listing, [&](std::string_view piece) {
                bytes += piece.size();
                return true;
            });
        });
    };
    for (const int count : {10000, 100000}) {
        for (const bool is_time_shared : {true, false}) {
            const auto listing = make_listing(count, is_time_shared);
            std::size_t bytes = 0;
            const double page_ms = time_page(listing, bytes);
            std::printf("page of %d entries, %s: %.1f ms, %zu bytes (%.0f per entry)\n", count,
                        is_time_shared ? "one minute" : "every time different", page_ms, bytes,
                        static_cast<double>(bytes) / count);
        }
    }
    // Four in five names are pictures, each tile with its preview's address.
    context.view = scripts::ListingView::grid;
    const auto listing = make_listing(10000, false);
    std::size_t bytes = 0;
    const double grid_ms = time_page(listing, bytes);
    std::printf("grid of 10000 entries: %.1f ms, %zu bytes (%.0f per entry)\n", grid_ms, bytes,
                static_cast<double>(bytes) / 10000);
    return 0;
}
