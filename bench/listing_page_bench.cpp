// Times the listing page's work on large folders, against a peer measured in the same run: sorting
// 100,000 entries with precomputed keys against std::sort over is_natural_before, and rendering
// a 10,000-entry page.
//
//   listing_page_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scripts/http/listing_page.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<scripts::ListingEntry> make_entries(int count) {
    std::vector<scripts::ListingEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    const char* stems[] = {"IMG_", "Track ", "report-v", "Été ", "notes", "Backup 2024-"};
    for (int i = 0; i < count; ++i) {
        const int mixed = (i * 7919) % count;
        entries.push_back({std::string(stems[mixed % 6]) + std::to_string(mixed) + (i % 5 ? ".jpg" : ""),
                           i % 50 == 0, static_cast<std::uint64_t>((mixed * 104729) % 5000000),
                           1700000000 + (mixed % 8000) * 60});
    }
    return entries;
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
    const auto many = make_entries(100000);
    const double keyed_ms = median_ms(rounds, [&] {
        auto entries = many;
        scripts::sort_listing(entries, {});
    });
    const double compared_ms = median_ms(rounds, [&] {
        auto entries = many;
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.is_folder != b.is_folder ? a.is_folder : scripts::is_natural_before(a.name, b.name);
        });
    });
    std::printf("sort 100,000 by name: %.1f ms with keys, %.1f ms comparing names; ratio %.2f\n", keyed_ms,
                compared_ms, keyed_ms / compared_ms);

    const auto ten_thousand = make_entries(10000);
    const std::vector<std::string> components = {"Photos"};
    std::size_t bytes = 0;
    const double render_ms = median_ms(rounds, [&] {
        const scripts::ListingContext context{
            "Shared", components, {}, "nonce", "http://192.168.1.20:8000/Photos/"};
        bytes = scripts::full_listing_page(context, ten_thousand).size();
    });
    std::printf("page of 10,000 entries: %.1f ms, %zu bytes (%.0f per entry)\n", render_ms, bytes,
                static_cast<double>(bytes) / 10000);
    return 0;
}
