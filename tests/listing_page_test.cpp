// The listing page: sort queries, the listing's order, the page's pieces, escaping, error pages.
#include "scripts/http/listing_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using scripts::ListingContext;
using scripts::ListingEntry;
using scripts::ListingSort;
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

std::vector<std::string> names_of(const std::vector<ListingEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.name);
    return names;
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
        auto sorted = entries;
        scripts::sort_listing(sorted, c.sort);
        EXPECT_EQ(names_of(sorted), c.expected) << scripts::listing_sort_query(c.sort);
    }
}

// The precomputed keys must give exactly is_natural_before's order, on names made to hit its
// corners: digit runs of any length, leading zeros, case, bytes above ASCII, prefixes.
TEST(ListingOrder, NamesInTheSameOrderAsIsNaturalBefore) {
    const std::vector<std::string> pieces = {
        "a", "B", "b", "0",        "00", "01", "1", "9", "10", "007", "99999999999999999999",
        ".", " ", "-", "\xC3\xA9", "_",  "Z"};
    std::mt19937 random(14);
    std::vector<ListingEntry> entries;
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        std::string name;
        const int length = 1 + static_cast<int>(random() % 5);
        for (int j = 0; j < length; ++j)
            name += pieces[random() % pieces.size()];
        if (std::find(names.begin(), names.end(), name) != names.end())
            continue;
        names.push_back(name);
        entries.push_back({name, false, 0, 0});
    }
    std::sort(names.begin(), names.end(), scripts::is_natural_before);
    scripts::sort_listing(entries, {});
    EXPECT_EQ(names_of(entries), names);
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
    EXPECT_THAT(head, HasSubstr("<a class=\"c-n\" href=\"?sort=name&amp;order=asc\">Name</a>"));
    EXPECT_THAT(head, HasSubstr("<a class=\"c-s\" href=\"?sort=size&amp;order=asc\" aria-current=\"true\">"));
    EXPECT_THAT(head, HasSubstr("<a class=\"c-t\" href=\"?sort=time&amp;order=desc\">Modified</a>"));
}

TEST_F(ListingPage, StyleAndScriptCarryTheNonceAndTheBoxWaitsForScript) {
    const std::string page = scripts::full_listing_page(context, {});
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
    EXPECT_THAT(head, HasSubstr(">http://192.168.1.20:8000/a%20b/%3Cc%3E/?sort=size&amp;order=desc</p>"));
}

TEST_F(ListingPage, RowsArePlainRelativeLinksWithTheirKind) {
    struct Case {
        ListingEntry entry;
        const char* link;
    };
    const Case cases[] = {
        {{"photo.JPG", false, 1536, 0},
         "<a class=\"i\" href=\"photo.JPG\"><span class=\"n\">photo.JPG</span>"
         "<span class=\"s\">1.5 KiB</span>"},
        {{"clip.mp4", false, 1, 0}, "<a class=\"v\" href=\"clip.mp4\">"},
        {{"song.flac", false, 1, 0}, "<a class=\"a\" href=\"song.flac\">"},
        {{"notes.md", false, 1, 0}, "<a class=\"t\" href=\"notes.md\">"},
        {{"paper.pdf", false, 1, 0}, "<a class=\"t\" href=\"paper.pdf\">"},
        {{"backup.tar", false, 1, 0}, "<a class=\"z\" href=\"backup.tar\">"},
        {{"blob", false, 1, 0}, "<a class=\"o\" href=\"blob\">"},
        {{"x#y?z:w.bin", false, 1, 0}, "<a class=\"o\" href=\"x%23y%3Fz%3Aw.bin\">"},
        // A folder keeps the chosen order; a file is fetched by its name alone.
        {{"Été 2024", true, 4096, 0},
         "<a class=\"d\" href=\"%C3%89t%C3%A9%202024/?sort=size&amp;order=desc\">"
         "<span class=\"n\">Été 2024</span><span class=\"s\">Folder</span>"},
    };
    for (const auto& c : cases) {
        std::string row;
        scripts::append_listing_row(row, c.entry, context, 1);
        EXPECT_THAT(row, HasSubstr(c.link)) << row;
        EXPECT_THAT(row, HasSubstr("<time datetime=\"1970-01-01T00:00:00Z\">")) << row;
    }
}

TEST_F(ListingPage, RowsComeInChunksAndThePageStaysBalanced) {
    std::vector<ListingEntry> entries;
    for (int i = 0; i < 250; ++i)
        entries.push_back({"file " + std::to_string(i), i < 3, 10, 0});
    const std::string page = scripts::full_listing_page(context, entries);
    EXPECT_EQ(count_of(page, "<div class=\"chunk\">"), 3U);
    EXPECT_EQ(count_of(page, "<div"), count_of(page, "</div>"));
    EXPECT_EQ(count_of(page, "<a class=\"o\""), 247U);
    EXPECT_THAT(page, HasSubstr("<footer>3 folders, 247 files</footer>"));

    const std::string empty = scripts::full_listing_page(context, {});
    EXPECT_EQ(count_of(empty, "<div"), count_of(empty, "</div>"));
    EXPECT_THAT(empty, HasSubstr("<footer>This folder is empty.</footer>"));
    const std::string one = scripts::full_listing_page(context, {{"x", true, 0, 0}, {"y", false, 0, 0}});
    EXPECT_THAT(one, HasSubstr("<footer>1 folder, 1 file</footer>"));
}

// Names, folders, the served folder's name and even an address that slipped past validation stay
// text: no element, attribute or script of theirs reaches the page.
TEST_F(ListingPage, HostileTextStaysText) {
    const std::string hostile[] = {"<img src=x onerror=alert(1)>.png", "\"'><script>alert(2)</script>",
                                   "a\"b'c&amp;<b>", std::string("bad \xFF\xFE utf-8")};
    for (const auto& text : hostile) {
        const std::vector<std::string> path = {text, "sub"};
        const ListingContext hostile_context{text, path, {}, "n", text};
        const std::string page =
            scripts::full_listing_page(hostile_context, {{text, false, 1, 0}, {text, true, 1, 0}});
        EXPECT_THAT(page, Not(HasSubstr(text))) << text;
        EXPECT_EQ(count_of(page, "<script"), 1U) << text;
        EXPECT_EQ(count_of(page, "<img"), 0U) << text;
        EXPECT_EQ(count_of(page, "<b>"), 0U) << text;
    }
}

TEST(ErrorPage, EachCodeLinksToTheRootAndEscapes) {
    struct Case {
        int code;
        const char* heading;
    };
    const Case cases[] = {{400, "Bad Request"},
                          {403, "Forbidden"},
                          {404, "Not Found"},
                          {408, "Request Timeout"},
                          {414, "URI Too Long"},
                          {416, "Range Not Satisfiable"},
                          {431, "Request Header Fields Too Large"},
                          {500, "Internal Server Error"},
                          {501, "Not Implemented"},
                          {505, "HTTP Version Not Supported"}};
    for (const auto& c : cases) {
        const std::string page = scripts::styled_error_page(c.code, "<b>why</b>", "<i>Shared</i>", "n0");
        EXPECT_THAT(page, HasSubstr("<title>" + std::to_string(c.code) + " " + c.heading + "</title>"));
        EXPECT_THAT(page, HasSubstr("<h1>" + std::string(c.heading) + "</h1>"));
        EXPECT_THAT(page, HasSubstr("<a class=\"home\" href=\"/\">Back to &lt;i&gt;Shared&lt;/i&gt;</a>"));
        EXPECT_THAT(page, HasSubstr("&lt;b&gt;why&lt;/b&gt;"));
        EXPECT_THAT(page, HasSubstr("<style nonce=\"n0\">"));
        EXPECT_THAT(page, HasSubstr("name=\"viewport\""));
        EXPECT_THAT(page, Not(HasSubstr("<script")));
    }
    EXPECT_THAT(scripts::styled_error_page(503, "", "", "n"), HasSubstr("Try again"));
}

} // namespace
