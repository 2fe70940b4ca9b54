// gzip encoding of our pages: what Accept-Encoding allows it, and streams that zlib reads back
// whole, decodable up to each flush, and much smaller for a listing.
#include "scripts/http/protocol/gzip_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "gunzip.h"
#include "scripts/http/pages/listing_page.h"

namespace {

using test_support::gunzip;

// Each case gives the header's value, or null when there is none; the table holds refusals by q=0
// written with extra zeros, a name in mixed case, x-gzip and the wildcard, and a token that merely
// begins with gzip.
TEST(GzipNegotiation, AcceptEncodingAsBrowsersAndOthersSendIt) {
    struct Case {
        const char* header; // null: no header
        bool is_accepted;
    };
    const Case cases[] = {
        {nullptr, false},
        {"", false},
        {"gzip", true},
        {"gzip, deflate, br, zstd", true},
        {"deflate, GZip;q=0.8", true},
        {"br;q=1.0, gzip;q=0.5", true},
        {"x-gzip", true},
        {"*", true},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"gzip;q=0.001", true},
        {"identity", false},
        {"deflate, br", false},
        {"gzipper", false},
        {" gzip ", true},
        {"*;q=0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header == nullptr ? "(none)" : c.header);
        const std::string header = c.header == nullptr ? "" : c.header;
        // An absent header reaches accepts_gzip as a null pointer, kept apart from a present but
        // empty one, which is refused as well.
        EXPECT_EQ(scripts::accepts_gzip(c.header == nullptr ? nullptr : &header), c.is_accepted);
    }
}

TEST(GzipStream, WholeStreamsOfEverySizeReadBack) {
    std::mt19937 random(7);
    // Sizes of 65,535 and 65,536 fall just under and on the 64 KiB output buffer of gunzip,
    // 1,000,003 takes many passes through its loop, and 0 checks that empty text still makes a
    // whole stream.
    for (const std::size_t size : {0UL, 1UL, 100UL, 65'535UL, 65'536UL, 1'000'003UL}) {
        SCOPED_TRACE(size);
        std::string text(size, '\0');
        for (auto& c : text) // half random, half repeats: both kinds of block
            c = static_cast<char>(random() % 2 == 0 ? random() : 'a');
        const auto read = gunzip(scripts::gzip_compressed(text));
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->is_whole);
        EXPECT_EQ(read->text, text);
    }
}

// Passing true to write is expected to push the bytes out at once, so the head decodes from sent
// before finish, though the stream still lacks its trailer.
TEST(GzipStream, AFlushedPieceLeavesAtOnceAndAnUnfinishedStreamIsNotWhole) {
    std::string sent;
    std::size_t sink_calls = 0;
    scripts::GzipWriter writer([&](std::string_view bytes) {
        sent += bytes;
        ++sink_calls;
        return true;
    });
    ASSERT_TRUE(writer.write("<!DOCTYPE html><head>", true));
    auto read = gunzip(sent);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "<!DOCTYPE html><head>");
    EXPECT_FALSE(read->is_whole);

    // The rows of the benchmark's folder of 10,000 empty files, in the pieces the handler writes:
    // at least ten times smaller.
    scripts::FolderListing listing;
    for (int i = 1; i <= 10'000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file %05d.txt", i);
        listing.add(name, false, 0, 1'700'000'000);
    }
    const std::vector<std::string> components;
    const scripts::ListingContext context{"Photos", components, {}, "nonce", ""};
    std::string rows;
    // The sink keeps the plain rows for comparison and hands them to the writer without a flush,
    // returning its answer so that a failed write stops the listing.
    ASSERT_TRUE(scripts::write_listing_rows(context, listing, [&](std::string_view piece) {
        rows += piece;
        return writer.write(piece);
    }));
    read = gunzip(sent);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->is_whole);
    ASSERT_TRUE(writer.finish());
    read = gunzip(sent);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->is_whole);
    EXPECT_EQ(read->text, "<!DOCTYPE html><head>" + rows);
    // Sent also holds the head, so with rows of, say, 500,000 bytes the whole stream must stay
    // under 50,000.
    EXPECT_LT(sent.size() * 10, rows.size());
}

TEST(GzipStream, ASinkThatRefusesStopsTheStream) {
    std::size_t calls = 0;
    // ++calls < 2 is true on the first call and false from the second, so the second write fails;
    // after that neither write nor finish calls the sink again, which the count of 2 shows.
    scripts::GzipWriter writer([&](std::string_view) { return ++calls < 2; });
    EXPECT_TRUE(writer.write("head", true));
    EXPECT_FALSE(writer.write("more", true));
    EXPECT_FALSE(writer.write("yet more", true));
    EXPECT_FALSE(writer.finish());
    EXPECT_EQ(calls, 2U);
}

} // namespace
