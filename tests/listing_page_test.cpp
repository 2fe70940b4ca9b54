// The listing and its page: sort queries, the listing's order, the page's pieces, escaping, error
// pages.
#include "scripts/http/pages/listing_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "page_test_support.h"
#include "scripts/http/pages/picture_names.h"
#include "scripts/http/protocol/paths.h"
#include "scripts/http/protocol/response.h"

namespace {

using test_support::links_in;

using scripts::FolderListing;
using scripts::ListingContext;
using scripts::ListingEntry;
using scripts::ListingSort;
using scripts::ListingView;
using scripts::SortKey;
using scripts::SortOrder;
using testing::HasSubstr;
using testing::Not;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

FolderListing listing_of(const std::vector<ListingEntry>& entries) {
    FolderListing listing;
    for (const auto& entry : entries)
        listing.add(entry.name, entry.is_folder, entry.size_bytes, entry.modified_unix_s);
    return listing;
}

std::vector<std::string> names_of(const FolderListing& listing) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < listing.size(); ++i)
        names.emplace_back(listing[i].name);
    return names;
}

// The whole page, as the handler sends it: the head, then the rows and the tail in pieces.
std::string page_of(const ListingContext& context, const FolderListing& listing) {
    std::string page = scripts::listing_head(context);
    scripts::write_listing_rows(context, listing, [&](std::string_view piece) {
        page += piece;
        return true;
    });
    return page;
}

TEST(ListingSortQuery, ReadsKnownValuesAndFallsBackOnAnythingElse) {
    struct Case {
        const char* query;
        ListingSort expected;
    };
    const Case cases[] = {
        {"", {SortKey::name, SortOrder::ascending}},
        {"sort=size&order=asc", {SortKey::size, SortOrder::ascending}},
        {"order=desc&sort=time", {SortKey::time, SortOrder::descending}},
        {"sort=size", {SortKey::size, SortOrder::descending}}, // largest first unless asked
        {"sort=time", {SortKey::time, SortOrder::descending}}, // newest first unless asked
        {"order=desc", {SortKey::name, SortOrder::descending}},
        {"sort=SIZE", {SortKey::name, SortOrder::ascending}},
        {"sort=bogus&order=sideways", {SortKey::name, SortOrder::ascending}},
        {"sort=%73ize", {SortKey::name, SortOrder::ascending}},
        {"sort=size&sort=bogus", {SortKey::name, SortOrder::ascending}}, // the last one counts
        {"sort=size&order=desc&order=", {SortKey::size, SortOrder::descending}},
        {"sort&order&&=&x=1", {SortKey::name, SortOrder::ascending}},
        {"sort=size;order=asc", {SortKey::name, SortOrder::ascending}},
        {"C=M;O=A", {SortKey::name, SortOrder::ascending}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scripts::parse_listing_sort(c.query), c.expected) << c.query;
}

TEST(ListingSortQuery, LinksCarryAQueryOnlyAwayFromTheDefault) {
    EXPECT_EQ(scripts::listing_sort_query({}), "");
    for (const auto key : {SortKey::name, SortKey::size, SortKey::time}) {
        for (const auto order : {SortOrder::ascending, SortOrder::descending}) {
            const ListingSort sort{key, order};
            const std::string query = scripts::listing_sort_query(sort);
            if (sort == ListingSort{})
                continue;
            ASSERT_TRUE(query.starts_with("?sort=")) << query;
            EXPECT_EQ(scripts::parse_listing_sort(query.substr(1)), sort) << query;
        }
    }
}

TEST(ListingViewQuery, OnlyViewGridAsksForTheGridAndLinksKeepOrderAndView) {
    struct Case {
        const char* query;
        ListingView expected;
    };
    const Case cases[] = {
        {"", ListingView::list},
        {"view=grid", ListingView::grid},
        {"sort=size&order=asc&view=grid", ListingView::grid},
        {"view=list", ListingView::list},
        {"view=GRID", ListingView::list},
        {"view=grid2", ListingView::list},
        {"view=%67rid", ListingView::list},
        {"xview=grid", ListingView::list},
        {"view", ListingView::list},
        {"view=list&view=grid", ListingView::list}, // the first one counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(scripts::parse_listing_view(c.query), c.expected) << c.query;

    EXPECT_EQ(scripts::listing_query({}, ListingView::list), "");
    EXPECT_EQ(scripts::listing_query({}, ListingView::grid), "?view=grid");
    const ListingSort by_size{SortKey::size, SortOrder::ascending};
    EXPECT_EQ(scripts::listing_query(by_size, ListingView::list), "?sort=size&order=asc");
    const std::string both = scripts::listing_query(by_size, ListingView::grid);
    EXPECT_EQ(both, "?sort=size&order=asc&view=grid");
    EXPECT_EQ(scripts::parse_listing_sort(both.substr(1)), by_size);
    EXPECT_EQ(scripts::parse_listing_view(both.substr(1)), ListingView::grid);
}

// Folders first whatever the key; names in natural order; ties by name.
TEST(ListingOrder, EachKeyAndOrder) {
    const std::vector<ListingEntry> entries = {
        {"b.txt", false, 300, 50}, {"a10.txt", false, 100, 10}, {"a9.txt", false, 100, 30},
        {"Z", true, 4096, 20},     {"c.txt", false, 200, 30},   {"d", true, 0, 40},
    };
    struct Case {
        ListingSort sort;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{SortKey::name, SortOrder::ascending}, {"d", "Z", "a9.txt", "a10.txt", "b.txt", "c.txt"}},
        {{SortKey::name, SortOrder::descending}, {"Z", "d", "c.txt", "b.txt", "a10.txt", "a9.txt"}},
        // A folder's own size means nothing: folders stay in name order.
        {{SortKey::size, SortOrder::ascending}, {"d", "Z", "a9.txt", "a10.txt", "c.txt", "b.txt"}},
        {{SortKey::size, SortOrder::descending}, {"d", "Z", "b.txt", "c.txt", "a9.txt", "a10.txt"}},
        {{SortKey::time, SortOrder::ascending}, {"Z", "d", "a10.txt", "a9.txt", "c.txt", "b.txt"}},
        {{SortKey::time, SortOrder::descending}, {"d", "Z", "b.txt", "a9.txt", "c.txt", "a10.txt"}},
    };
    for (const auto& c : cases) {
        auto sorted = listing_of(entries);
        scripts::sort_listing(sorted, c.sort);
        EXPECT_EQ(names_of(sorted), c.expected) << scripts::listing_sort_query(c.sort);
    }
}

TEST(ListingOrder, NaturalOrderOfNames) {
    const std::vector<std::string> sorted = {
        "",
        "!",
        "0",
        "00",
        "01",
        "1",
        "2",
        "9",
        "010",
        "10",
        "99999999999999999999999",
        "100000000000000000000000",
        "a",
        "A1",
        "a1",
        "a2",
        "a10",
        "a10b",
        "B",
        "b",
        "\xC3\xA9",
    };
    for (std::size_t i = 0; i < sorted.size(); ++i)
        for (std::size_t j = 0; j < sorted.size(); ++j)
            EXPECT_EQ(scripts::is_natural_before(sorted[i], sorted[j]), i < j)
                << sorted[i] << " | " << sorted[j];
    auto shuffled = sorted;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    FolderListing listing;
    for (const auto& name : shuffled)
        listing.add(name, false, 0, 0);
    scripts::sort_listing(listing, {});
    EXPECT_EQ(names_of(listing), sorted);
}

// The precomputed keys must give exactly is_natural_before's order, on names made to hit its
// corners: digit runs of any length, leading zeros, case, bytes above ASCII, prefixes.
TEST(ListingOrder, NamesInTheSameOrderAsIsNaturalBefore) {
    const std::vector<std::string> pieces = {
        "a", "B", "b", "0",        "00", "01", "1", "9", "10", "007", "99999999999999999999",
        ".", " ", "-", "\xC3\xA9", "_",  "Z"};
    std::mt19937 random(14);
    FolderListing listing;
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        std::string name;
        const int length = 1 + static_cast<int>(random() % 5);
        for (int j = 0; j < length; ++j)
            name += pieces[random() % pieces.size()];
        if (std::find(names.begin(), names.end(), name) != names.end())
            continue;
        names.push_back(name);
        listing.add(name, false, 0, 0);
    }
    std::sort(names.begin(), names.end(), scripts::is_natural_before);
    scripts::sort_listing(listing, {});
    EXPECT_EQ(names_of(listing), names);
}

TEST(ListingTexts, HumanSizes) {
    struct Case {
        std::uint64_t size_bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {10 * 1024, "10 KiB"},
        {1024 * 1024 - 1, "1.0 MiB"},
        {5ULL << 30, "5.0 GiB"},
        {std::numeric_limits<std::uint64_t>::max(), "16 EiB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scripts::human_size(c.size_bytes), c.text) << c.size_bytes;
}

class ListingPage : public testing::Test {
  protected:
    std::vector<std::string> components = {"a b", "<c>"};
    ListingContext context{"Served", components, {SortKey::size, SortOrder::descending}, "N0nce+/=", ""};
};

TEST_F(ListingPage, BreadcrumbsLeadUpAndKeepTheOrder) {
    const std::string head = scripts::listing_head(context);
    EXPECT_THAT(head, HasSubstr("<a href=\"../../?sort=size&amp;order=desc\">Served</a>"));
    EXPECT_THAT(head, HasSubstr("<a href=\"../?sort=size&amp;order=desc\">a b</a>"));
    EXPECT_THAT(head, HasSubstr("<span aria-current=\"page\">&lt;c&gt;</span>"));
    EXPECT_THAT(head, HasSubstr("<title>&lt;c&gt;</title>"));
    EXPECT_THAT(head, HasSubstr("<a class=\"up\" href=\"../?sort=size&amp;order=desc\">"));

    const std::vector<std::string> none;
    context.components = none;
    context.served_folder_name = "";
    const std::string root = scripts::listing_head(context);
    EXPECT_THAT(root, HasSubstr("<span aria-current=\"page\">/</span>"));
    EXPECT_THAT(root, Not(HasSubstr("class=\"up\"")));
}

TEST_F(ListingPage, SortHeadingsTurnTheCurrentOrderAndStartOthersAtTheirDefault) {
    const std::string head = scripts::listing_head(context);
    EXPECT_THAT(head,
                HasSubstr("<a class=\"c-n\" href=\"?sort=name&amp;order=asc\" rel=\"nofollow\">Name</a>"));
    EXPECT_THAT(head, HasSubstr("<a class=\"c-s\" href=\"?sort=size&amp;order=asc\" rel=\"nofollow\" "
                                "aria-current=\"true\">"));
    EXPECT_THAT(
        head, HasSubstr("<a class=\"c-t\" href=\"?sort=time&amp;order=desc\" rel=\"nofollow\">Modified</a>"));
}

// Mirroring clients copy what the entries link to and can leave out every link with a query: the
// entries are exactly the folder's names, relative to it; every other link leads up the tree or
// carries a query (another order, the folder as one download).
TEST_F(ListingPage, EntriesArePlainNamesAndEveryOtherLinkCarriesAQueryOrLeadsUp) {
    const std::vector<std::string> none;
    for (const bool is_default_order : {true, false}) {
        context.components = is_default_order ? std::span<const std::string>(none) : components;
        context.sort = is_default_order ? ListingSort{} : ListingSort{SortKey::time, SortOrder::ascending};
        const auto listing = listing_of({{"sub", true, 0, 0}, {"a b.txt", false, 1, 0}, {"?x", false, 1, 0}});
        std::vector<std::string> entries;
        for (const auto& link : links_in(page_of(context, listing))) {
            if (link.starts_with("?") || link.starts_with("../") || link == "./")
                continue;
            entries.push_back(link);
        }
        const std::string folder_link = is_default_order ? "sub/" : "sub/?sort=time&amp;order=asc";
        EXPECT_EQ(entries, (std::vector<std::string>{folder_link, "a%20b.txt", "%3Fx"}));
    }
    EXPECT_THAT(scripts::listing_head(context),
                HasSubstr("<a class=\"dl\" href=\"?download=zip\" rel=\"nofollow\">"));
    EXPECT_THAT(scripts::listing_head(context), HasSubstr("Download folder (.zip)"));
}

// Every link of a grid page that stays in the listing keeps the view, with the order; the entries
// stay the folder's plain names, and the switch leads to the list in the same order.
TEST_F(ListingPage, GridKeepsTheViewInItsLinksAndTheEntriesPlain) {
    context.view = ListingView::grid;
    const auto listing = listing_of({{"sub", true, 0, 0}, {"a b.jpg", false, 1, 0}, {"c.txt", false, 1, 0}});
    const std::string page = page_of(context, listing);
    const std::string kept = "sort=size&amp;order=desc&amp;view=grid";
    EXPECT_THAT(page, HasSubstr("<a href=\"../../?" + kept + "\">Served</a>"));
    EXPECT_THAT(page, HasSubstr("<a class=\"up\" href=\"../?" + kept + "\">"));
    EXPECT_THAT(page, HasSubstr("<a class=\"d\" href=\"sub/?" + kept + "\">"));
    EXPECT_THAT(page, HasSubstr("<a class=\"c-t\" href=\"?sort=time&amp;order=desc&amp;view=grid\""));
    EXPECT_THAT(page, HasSubstr("<a class=\"i m\" href=\"a%20b.jpg\">"));
    EXPECT_THAT(page, HasSubstr("<a class=\"t\" href=\"c.txt\">"));
    EXPECT_THAT(page, HasSubstr("<a href=\"?sort=size&amp;order=desc\" rel=\"nofollow\">"));
    EXPECT_THAT(page, HasSubstr("<span aria-current=\"true\">"));

    // In the list, the switch leads to the grid; in the default order back to the list is "./".
    context.view = ListingView::list;
    EXPECT_THAT(scripts::listing_head(context),
                HasSubstr("<a href=\"?sort=size&amp;order=desc&amp;view=grid\" rel=\"nofollow\">"));
    context.sort = {};
    context.view = ListingView::grid;
    const std::string head = scripts::listing_head(context);
    EXPECT_THAT(head, HasSubstr("<a href=\"./\" rel=\"nofollow\">"));
    EXPECT_THAT(head, HasSubstr("<a class=\"up\" href=\"../?view=grid\">"));
}

// Each entry is a plain relative link with its kind, as a row or as a tile. A picture's tile
// shows its preview, as large as the tile before it comes and named for screen readers; pictures
// and the videos a browser plays open in the viewer ("m"), which only a grid page has.
TEST_F(ListingPage, EntriesAreRowsOrTilesWithTheirKind) {
    struct Case {
        ListingEntry entry;
        const char* row;
        const char* tile; // the whole tile
    };
    const Case cases[] = {
        {{"photo.JPG", false, 1536, 0},
         "<a class=\"i\" href=\"photo.JPG\"><span class=\"n\">photo.JPG</span><span class=\"s\">1.5 "
         "KiB</span>",
         "<a class=\"i m\" href=\"photo.JPG\"><span class=\"n\" aria-hidden=\"true\">photo.JPG</span>"
         "<img loading=\"eager\" width=\"256\" height=\"256\" src=\"photo.JPG?preview=thumbnail\" "
         "alt=\"photo.JPG\"></a>"},
        {{"a.webp", false, 1, 0},
         "<a class=\"i\" href=\"a.webp\">",
         "<a class=\"i m\" href=\"a.webp\"><span class=\"n\" aria-hidden=\"true\">a.webp</span>"
         "<img loading=\"eager\" width=\"256\" height=\"256\" src=\"a.webp?preview=thumbnail\" "
         "alt=\"a.webp\"></a>"},
        // An image the server makes no preview of is a tile like any other file.
        {{"logo.svg", false, 1, 0},
         "<a class=\"i\" href=\"logo.svg\">",
         "<a class=\"i\" href=\"logo.svg\"><span class=\"n\">logo.svg</span></a>"},
        {{"clip.mp4", false, 1, 0},
         "<a class=\"v\" href=\"clip.mp4\">",
         "<a class=\"v m\" href=\"clip.mp4\"><span class=\"n\">clip.mp4</span></a>"},
        {{"old.avi", false, 1, 0},
         "<a class=\"v\" href=\"old.avi\">",
         "<a class=\"v\" href=\"old.avi\"><span class=\"n\">old.avi</span></a>"},
        {{"song.flac", false, 1, 0},
         "<a class=\"a\" href=\"song.flac\">",
         "<a class=\"a\" href=\"song.flac\"><span class=\"n\">song.flac</span></a>"},
        {{"notes.md", false, 1, 0}, "<a class=\"t\" href=\"notes.md\">", "<a class=\"t\" href=\"notes.md\">"},
        {{"paper.pdf", false, 1, 0},
         "<a class=\"t\" href=\"paper.pdf\">",
         "<a class=\"t\" href=\"paper.pdf\">"},
        {{"backup.tar", false, 1, 0},
         "<a class=\"z\" href=\"backup.tar\">",
         "<a class=\"z\" href=\"backup.tar\">"},
        {{"blob", false, 1, 0}, "<a class=\"o\" href=\"blob\">", "<a class=\"o\" href=\"blob\">"},
        {{"x#y?z:w.bin", false, 1, 0},
         "<a class=\"o\" href=\"x%23y%3Fz%3Aw.bin\">",
         "<a class=\"o\" href=\"x%23y%3Fz%3Aw.bin\">"},
        // A folder keeps the chosen order and view, even when named like a picture; a file is
        // fetched by its name alone.
        {{"Été 2024", true, 4096, 0},
         "<a class=\"d\" href=\"%C3%89t%C3%A9%202024/?sort=size&amp;order=desc\">"
         "<span class=\"n\">Été 2024</span><span class=\"s\">Folder</span>",
         "<a class=\"d\" href=\"%C3%89t%C3%A9%202024/?sort=size&amp;order=desc&amp;view=grid\"><span "
         "class=\"n\">Été 2024</span></a>"},
        {{"trip.jpg", true, 0, 0},
         "<a class=\"d\" href=\"trip.jpg/?sort=size&amp;order=desc\">",
         "<a class=\"d\" href=\"trip.jpg/?sort=size&amp;order=desc&amp;view=grid\"><span "
         "class=\"n\">trip.jpg</span></a>"},
    };
    for (const auto& c : cases) {
        context.view = ListingView::list;
        const std::string page = page_of(context, listing_of({c.entry}));
        EXPECT_THAT(page, HasSubstr(c.row)) << c.entry.name;
        EXPECT_THAT(page, HasSubstr("<time datetime=\"1970-01-01T00:00:00Z\">")) << c.entry.name;
        context.view = ListingView::grid;
        const std::string grid = page_of(context, listing_of({c.entry}));
        EXPECT_THAT(grid, HasSubstr(c.tile)) << c.entry.name;
        EXPECT_EQ(count_of(grid, "<img loading"),
                  std::string(c.tile).find("<img") != std::string::npos ? 1U : 0U)
            << c.entry.name;
        EXPECT_THAT(grid, Not(HasSubstr("<time"))) << c.entry.name;
    }
    context.view = ListingView::grid;
    const std::string grid = page_of(context, listing_of({{"x.png", false, 1, 0}}));
    EXPECT_THAT(grid, HasSubstr("<dialog id=\"viewer\" class=\"viewer\" aria-labelledby=\"vname\" "
                                "data-preview=\"preview=screen\">"));
    EXPECT_EQ(count_of(grid, "<script"), 1U);
    EXPECT_EQ(count_of(grid, "<div"), count_of(grid, "</div>"));
    EXPECT_THAT(grid, HasSubstr("<div id=\"rows\" class=\"tiles\">"));

    // The first screen's pictures are fetched as the page is read, the rest once near the screen;
    // other tiles between them do not count.
    FolderListing many;
    for (int i = 0; i < 30; ++i)
        many.add("p" + std::to_string(100 + i) + (i % 2 == 0 ? ".jpg" : ".txt"), false, 1, 0);
    for (int i = 0; i < 30; ++i)
        many.add("q" + std::to_string(100 + i) + ".png", false, 1, 0);
    const std::string tiles = page_of(context, many);
    EXPECT_EQ(count_of(tiles, "<img loading=\"eager\""), 18U);
    EXPECT_EQ(count_of(tiles, "<img loading=\"lazy\""), 27U);
    EXPECT_LT(tiles.find("q102.png?preview"), tiles.find("loading=\"lazy\""));
    EXPECT_GT(tiles.find("q103.png?preview"), tiles.find("loading=\"lazy\""));

    context.view = ListingView::list;
    const std::string list = page_of(context, listing_of({{"x.png", false, 1, 0}}));
    EXPECT_THAT(list, Not(HasSubstr("<dialog")));
    EXPECT_THAT(list, Not(HasSubstr("<img")));
    EXPECT_THAT(list, Not(HasSubstr("showModal")));
    EXPECT_THAT(list, Not(HasSubstr(".tiles")));
}

TEST_F(ListingPage, StyleAndScriptCarryTheNonceAndTheBoxWaitsForScript) {
    const std::string page = page_of(context, {});
    EXPECT_THAT(page, HasSubstr("<style nonce=\"N0nce+/=\">"));
    EXPECT_THAT(page, HasSubstr("<script nonce=\"N0nce+/=\">"));
    EXPECT_EQ(count_of(page, "<script"), 1U);
    EXPECT_EQ(count_of(page, "<style"), 1U);
    const auto box = page.find("<input id=\"filter\"");
    ASSERT_NE(box, std::string::npos);
    EXPECT_THAT(page.substr(box, page.find('>', box) - box), HasSubstr(" hidden"));
    EXPECT_THAT(page, Not(HasSubstr(" style=")));
}

TEST_F(ListingPage, QrCodeOnlyWithAnAddress) {
    EXPECT_THAT(scripts::listing_head(context), Not(HasSubstr("<details")));
    context.page_url = "http://192.168.1.20:8000/a%20b/%3Cc%3E/?sort=size&order=desc";
    const std::string head = scripts::listing_head(context);
    EXPECT_THAT(head, HasSubstr("<details class=\"qr\">"));
    EXPECT_THAT(head, HasSubstr("<svg xmlns=\"http://www.w3.org/2000/svg\""));
    // Shown decoded for people; the code keeps the address as sent.
    EXPECT_THAT(head,
                HasSubstr(">http://192.168.1.20:8000/a b/&lt;c&gt;/?sort=size&amp;order=desc</figcaption>"));
    EXPECT_EQ(count_of(head, "<figure>"), 1U);
}

// Opened through a loopback name, the page offers this computer's network addresses instead, one
// code each, or says that it has none; never the loopback address itself.
TEST_F(ListingPage, QrCodesOfTheNetworkAddressesWhenOpenedThroughLoopback) {
    context.page_url = "http://127.0.0.1:8000/%E6%9D%B1%E4%BA%AC/";
    context.is_opened_through_loopback = true;
    const std::vector<std::string> urls = {"http://192.168.1.20:8000/%E6%9D%B1%E4%BA%AC/",
                                           "http://10.0.0.5:8000/%E6%9D%B1%E4%BA%AC/"};
    context.network_page_urls = urls;
    const std::string head = scripts::listing_head(context);
    EXPECT_EQ(count_of(head, "<figure><svg"), 2U);
    EXPECT_THAT(head, HasSubstr("<figcaption class=\"qr-url\">http://192.168.1.20:8000/東京/</figcaption>"));
    EXPECT_THAT(head, HasSubstr("<figcaption class=\"qr-url\">http://10.0.0.5:8000/東京/</figcaption>"));
    EXPECT_THAT(head, Not(HasSubstr("127.0.0.1")));

    context.network_page_urls = {};
    const std::string alone = scripts::listing_head(context);
    EXPECT_THAT(alone, HasSubstr("<details class=\"qr\">"));
    EXPECT_THAT(alone, Not(HasSubstr("aria-label=\"QR code\"")));
    EXPECT_THAT(alone, HasSubstr("on no network"));
}

// The datetime attribute in UTC, the text in the server's local time, across a change to summer
// time and for times far from now.
TEST(ListingTimes, UtcForMachinesLocalTimeForPeople) {
#if defined(_WIN32)
    GTEST_SKIP() << "the Windows C runtime takes only the offset from TZ, not its rules of summer time";
#else
    // A zone with summer time that needs no time zone database: UTC+1, UTC+2 from the last Sunday
    // of March to the last Sunday of October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1); // NOLINT(concurrency-mt-unsafe): no other thread yet
    tzset();
    struct Case {
        std::int64_t unix_s;
        const char* utc;
        const char* local;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z", "1970-01-01 01:00"},
        {1711846799, "2024-03-31T00:59:59Z", "2024-03-31 01:59"}, // a second before the change
        {1711846800, "2024-03-31T01:00:00Z", "2024-03-31 03:00"},
        {1729990799, "2024-10-27T00:59:59Z", "2024-10-27 02:59"},
        {1729990800, "2024-10-27T01:00:00Z", "2024-10-27 02:00"},
        {951782400, "2000-02-29T00:00:00Z", "2000-02-29 01:00"},
        {-86401, "1969-12-30T23:59:59Z", "1969-12-31 00:59"},
        {253402300799, "9999-12-31T23:59:59Z", "10000-01-01 00:59"},
    };
    FolderListing listing;
    for (const auto& c : cases)
        listing.add("f" + std::to_string(c.unix_s), false, 0, c.unix_s);
    const std::string page = page_of({"S", {}, {}, "n", ""}, listing);
    for (const auto& c : cases)
        EXPECT_THAT(page, HasSubstr("<time datetime=\"" + std::string(c.utc) + "\">" + c.local + "</time>"))
            << c.unix_s;
#endif
}

TEST_F(ListingPage, RowsComeInChunksAndThePageStaysBalanced) {
    FolderListing listing;
    for (int i = 0; i < 250; ++i)
        listing.add("file " + std::to_string(i), i < 3, 10, 0);
    const std::string page = page_of(context, listing);
    EXPECT_EQ(count_of(page, "<div class=\"chunk\">"), 3U);
    EXPECT_EQ(count_of(page, "<div"), count_of(page, "</div>"));
    EXPECT_EQ(count_of(page, "<a class=\"o\""), 247U);
    // The counts also go to the filter's script, which shows what it leaves of them.
    EXPECT_THAT(page, HasSubstr("data-folders=\"3\" data-files=\"247\">3 folders, 247 files</footer>"));

    const std::string empty = page_of(context, {});
    EXPECT_EQ(count_of(empty, "<div"), count_of(empty, "</div>"));
    EXPECT_THAT(empty, HasSubstr(">This folder is empty.</footer>"));
    const std::string one = page_of(context, listing_of({{"x", true, 0, 0}, {"y", false, 0, 0}}));
    EXPECT_THAT(one, HasSubstr(">1 folder, 1 file</footer>"));
}

// The rows leave in pieces of about the size asked for, and a writer that refuses a piece ends
// the page there.
TEST_F(ListingPage, RowsLeaveInPiecesUntilTheWriterRefuses) {
    FolderListing listing;
    for (int i = 0; i < 2000; ++i)
        listing.add("file " + std::to_string(i), false, 10, 0);
    std::vector<std::size_t> sizes;
    const auto collect = [&](std::string_view piece) {
        sizes.push_back(piece.size());
        return true;
    };
    EXPECT_TRUE(scripts::write_listing_rows(context, listing, collect, 8192));
    ASSERT_GT(sizes.size(), 10U);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_TRUE(sizes[i] >= 8192 && sizes[i] < 8192 + 1024) << sizes[i];

    int calls = 0;
    EXPECT_FALSE(scripts::write_listing_rows(
        context, listing, [&](std::string_view) { return ++calls < 3; }, 8192));
    EXPECT_EQ(calls, 3);
}

// Names, folders, the served folder's name and even an address that slipped past validation stay
// text: no element, attribute or script of theirs reaches the page.
TEST_F(ListingPage, HostileTextStaysText) {
    const std::string hostile[] = {"<img src=x onerror=alert(1)>.png", "\"'><script>alert(2)</script>",
                                   "a\"b'c&amp;<b>", std::string("bad \xFF\xFE utf-8")};
    for (const auto& text : hostile) {
        const std::vector<std::string> path = {text, "sub"};
        for (const auto view : {ListingView::list, ListingView::grid}) {
            ListingContext hostile_context{text, path, {}, "n", text};
            hostile_context.view = view;
            const std::string page =
                page_of(hostile_context, listing_of({{text, false, 1, 0}, {text, true, 1, 0}}));
            EXPECT_THAT(page, Not(HasSubstr(text))) << text;
            EXPECT_EQ(count_of(page, "<script"), 1U) << text;
            EXPECT_EQ(count_of(page, "<b>"), 0U) << text;
            // A picture's name reaches its tile's link, preview and text only encoded or escaped; the
            // grid's one other picture is the viewer's.
            const std::size_t pictures = view == ListingView::grid && scripts::is_picture_name(text) ? 1 : 0;
            EXPECT_EQ(count_of(page, "<img"), pictures + (view == ListingView::grid ? 1 : 0)) << text;
            if (pictures == 1) {
                const std::string encoded = scripts::percent_encode(text);
                const std::string escaped = scripts::html_escape(text);
                std::string tile = "href=\"" + encoded;
                tile += "\"><span class=\"n\" aria-hidden=\"true\">" + escaped;
                tile += "</span><img loading=\"eager\" width=\"256\" height=\"256\" src=\"" + encoded;
                tile += "?preview=thumbnail\" alt=\"" + escaped + "\">";
                EXPECT_THAT(page, HasSubstr(tile));
            }
        }
    }
}

// A name holding a control that reorders text ("invoice<U+202E>gpj.exe" shows as
// "invoiceexe.jpg") shows the control as a marker wherever the page shows the name, while its
// link keeps the exact name.
TEST_F(ListingPage, ControlsThatReorderANameShowAsMarkers) {
    const struct {
        std::string control;
        std::string marker;
    } controls[] = {{"\u202A", "\u27E8U+202A\u27E9"},
                    {"\u202E", "\u27E8U+202E\u27E9"},
                    {"\u2066", "\u27E8U+2066\u27E9"},
                    {"\u2069", "\u27E8U+2069\u27E9"}};
    for (const auto& c : controls) {
        const std::string name = "invoice" + c.control + "gpj.exe";
        const std::vector<std::string> path = {name};
        const ListingContext named_context{name, path, {}, "n", {}};
        const std::string page = page_of(named_context, listing_of({{name, false, 1, 0}}));
        EXPECT_THAT(page, Not(HasSubstr(c.control))) << c.marker;
        EXPECT_THAT(page, HasSubstr("<title>invoice" + c.marker + "gpj.exe</title>"));
        EXPECT_THAT(page, HasSubstr("<span aria-current=\"page\">invoice" + c.marker + "gpj.exe</span>"));
        EXPECT_THAT(page, HasSubstr("href=\"invoice" + scripts::percent_encode(c.control) + "gpj.exe\""));
        const std::string error_page = scripts::styled_error_page(404, "Moved to " + name, name, "n");
        EXPECT_THAT(error_page, Not(HasSubstr(c.control)));
        EXPECT_THAT(error_page, HasSubstr("Back to invoice" + c.marker + "gpj.exe"));
    }
    // Other text beside them stays as it is.
    EXPECT_EQ(scripts::html_escape("\u202F\u2065\u206A\u2029"), "\u202F\u2065\u206A\u2029");
}

TEST(ErrorPage, EachCodeLinksToTheRootAndEscapes) {
    // Every status that gets a page: its heading and explanation from the one table of status texts.
    for (const int code : {301, 400, 403, 404, 408, 410, 414, 416, 421, 431, 500, 501, 503, 505}) {
        SCOPED_TRACE(code);
        const scripts::StatusText* texts = scripts::status_text(code);
        ASSERT_NE(texts, nullptr);
        ASSERT_FALSE(texts->explanation.empty());
        const std::string heading(texts->phrase);
        const std::string page = scripts::styled_error_page(code, "<b>why</b>", "<i>Shared</i>", "n0");
        EXPECT_THAT(page, HasSubstr("<title>" + std::to_string(code) + " " + heading + "</title>"));
        EXPECT_THAT(page, HasSubstr("<h1>" + heading + "</h1>"));
        EXPECT_THAT(page, HasSubstr("<p>" + std::string(texts->explanation) + "</p>"));
        EXPECT_THAT(page, HasSubstr("<a class=\"home\" href=\"/\">Back to &lt;i&gt;Shared&lt;/i&gt;</a>"));
        EXPECT_THAT(page, HasSubstr("&lt;b&gt;why&lt;/b&gt;"));
        EXPECT_THAT(page, HasSubstr("<style nonce=\"n0\">"));
        EXPECT_THAT(page, HasSubstr("name=\"viewport\""));
        EXPECT_THAT(page, Not(HasSubstr("<script")));
    }
    EXPECT_THAT(scripts::styled_error_page(404, "", "", "n"), HasSubstr("<h1>Not Found</h1>"));
    EXPECT_THAT(scripts::styled_error_page(503, "", "", "n"), HasSubstr("Try again"));
    // A code we never send still gets a page that reads as one.
    EXPECT_THAT(scripts::styled_error_page(418, "", "", "n"), HasSubstr("<h1>Error</h1>"));
    EXPECT_THAT(scripts::styled_error_page(418, "", "", "n"),
                HasSubstr("The request could not be answered."));
    EXPECT_THAT(scripts::styled_error_page(503, "", "", "n"), HasSubstr("Back to /</a>"));
    // A page for a host that is not this computer's names no folder and links to none.
    EXPECT_THAT(scripts::styled_error_page(421, "", std::nullopt, "n"), Not(HasSubstr("<a ")));
    // A missing path links first to the nearest folder above it that is there, then to the root.
    const std::string missing = scripts::styled_error_page(404, "File not found", "Shared", "n",
                                                           scripts::NearestFolder{"/a%20b/%3Cc%3E/", "<c>"});
    const auto nearest = missing.find("<a class=\"home\" href=\"/a%20b/%3Cc%3E/\">Go to &lt;c&gt;</a>");
    ASSERT_NE(nearest, std::string::npos);
    EXPECT_GT(missing.find("<a class=\"home\" href=\"/\">Back to Shared</a>"), nearest);
}

} // namespace
