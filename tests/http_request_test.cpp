// Parsing of request heads from a buffer: complete, incomplete and refused heads, and the limits.
#include "scripts/http/protocol/request.h"

#include <gtest/gtest.h>

namespace {

using scripts::HeadStatus;

// One row of the table: the bytes handed over, the status they should read as, and the HTTP code
// of a refusal. The code is 0 for complete and incomplete heads.
struct HeadCase {
    std::string name;
    std::string bytes;
    HeadStatus status;
    int error_code;
};

// The limits are small so that short texts can cross them. A line over 64 bytes gives 414. A
// header block over 128 bytes, or more than 3 header lines, gives 431.
TEST(RequestParsing, TableOfHeads) {
    scripts::HttpSettings limits;
    limits.max_request_line_bytes = 64;
    limits.max_header_bytes = 128;
    limits.max_header_count = 3;
    // 71 bytes, so "GET " plus this target is 75 bytes: already over the 64-byte line limit before
    // any version. The unended case therefore shows the limit is enforced before the line's end
    // arrives.
    const std::string long_target = "/" + std::string(70, 'a');
    const std::vector<HeadCase> cases = {
        {"complete with CRLF", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", HeadStatus::complete, 0},
        {"complete with bare LF", "GET / HTTP/1.0\n\n", HeadStatus::complete, 0},
        {"nothing yet", "", HeadStatus::incomplete, 0},
        {"line not ended", "GET / HTTP/1.1", HeadStatus::incomplete, 0},
        {"headers not ended", "GET / HTTP/1.1\r\nHost: x\r\n", HeadStatus::incomplete, 0},
        {"one word", "GET\r\n\r\n", HeadStatus::failed, 400},
        {"no version", "GET /\r\n", HeadStatus::failed, 400},
        {"four words", "GET / x HTTP/1.1\r\n\r\n", HeadStatus::failed, 400},
        {"bad version", "GET / HTTX/1.1\r\n\r\n", HeadStatus::failed, 400},
        {"version without minor", "GET / HTTP/1\r\n\r\n", HeadStatus::failed, 400},
        {"version 2", "GET / HTTP/2.0\r\n\r\n", HeadStatus::failed, 505},
        {"version 1 with zeros", "GET / HTTP/001.1\r\n\r\n", HeadStatus::complete, 0},
        {"method not a token", "G(T / HTTP/1.1\r\n\r\n", HeadStatus::failed, 400},
        {"control character in target", "GET /a\x1b[2J HTTP/1.1\r\n\r\n", HeadStatus::failed, 400},
        {"bare CR in target", "GET /a\rb HTTP/1.1\r\n\r\n", HeadStatus::failed, 400},
        {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", HeadStatus::failed, 400},
        {"folded header", "GET / HTTP/1.1\r\nA: 1\r\n  2\r\n\r\n", HeadStatus::failed, 400},
        {"blank in header name", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", HeadStatus::failed, 400},
        {"request line too long, unended", "GET " + long_target, HeadStatus::failed, 414},
        {"request line too long", "GET " + long_target + " HTTP/1.1\r\n\r\n", HeadStatus::failed, 414},
        {"too many headers", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n", HeadStatus::failed,
         431},
        {"header block too large, unended", "GET / HTTP/1.1\r\nA: " + std::string(130, 'x'),
         HeadStatus::failed, 431},
        {"header block too large", "GET / HTTP/1.1\r\nA: " + std::string(130, 'x') + "\r\n\r\n",
         HeadStatus::failed, 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parse = scripts::parse_request_head(c.bytes, limits);
        EXPECT_EQ(parse.status, c.status);
        EXPECT_EQ(parse.error_code, c.error_code);
        // A reason text comes exactly with a failure; complete and incomplete heads leave it
        // empty.
        EXPECT_EQ(parse.error_reason.empty(), c.status != HeadStatus::failed);
        // The same head trickled in one byte at a time reads the same.
        scripts::RequestHeadReader reader(limits);
        for (const char byte : c.bytes)
            reader.add(std::string_view(&byte, 1));
        EXPECT_EQ(reader.parse().status, c.status);
        EXPECT_EQ(reader.parse().error_code, c.error_code);
    }
}

// Default limits, which this head of 90 long headers stays within, since it must read as complete.
TEST(RequestParsing, ATrickledHeadIsLookedAtOnceNotOnceForEveryPiece) {
    scripts::HttpSettings limits;
    std::string head = "GET /x HTTP/1.1\r\n";
    for (int i = 0; i < 90; ++i)
        head += "X-Header-" + std::to_string(i) + ": " + std::string(600, 'v') + "\r\n";
    head += "\r\n";
    // Each header line is about 615 bytes, so the head is roughly 55,000 bytes. Rescanning it on
    // every one-byte add would then examine far more than twice its size.
    ASSERT_GT(head.size(), 50'000u);
    scripts::RequestHeadReader reader(limits);
    for (const char byte : head)
        reader.add(std::string_view(&byte, 1));
    ASSERT_EQ(reader.parse().status, HeadStatus::complete);
    EXPECT_EQ(reader.parse().head.headers.size(), 90u);
    // Every byte once when it comes and once when its line is parsed: linear in the head's size.
    EXPECT_LE(reader.bytes_examined(), 2 * head.size());
}

// Names are matched without regard to case. Blanks and tabs around a value are trimmed, so "
// test/1 \t" reads "test/1". An empty value is present as "", unlike an absent header's null. The
// bytes after the blank line are not part of the head.
TEST(RequestParsing, FieldsOfACompleteHead) {
    const auto parse = scripts::parse_request_head(
        "HEAD /a%20b?q=1 HTTP/1.1\r\nHost: example\r\nX-Empty:\r\nUser-Agent:  test/1 \t\r\n\r\nbody", {});
    ASSERT_EQ(parse.status, HeadStatus::complete);
    const auto& head = parse.head;
    EXPECT_EQ(head.request_line, "HEAD /a%20b?q=1 HTTP/1.1");
    EXPECT_EQ(head.method, "HEAD");
    EXPECT_EQ(head.target, "/a%20b?q=1");
    EXPECT_EQ(head.version, "HTTP/1.1");
    ASSERT_NE(head.header("user-agent"), nullptr);
    EXPECT_EQ(*head.header("user-agent"), "test/1");
    ASSERT_NE(head.header("X-EMPTY"), nullptr);
    EXPECT_EQ(*head.header("X-EMPTY"), "");
    EXPECT_EQ(head.header("Range"), nullptr);
}

// The request line is split off before the header lines are read. A header line without a colon
// fails the parse, yet leaves request_line filled.
TEST(RequestParsing, TheRequestLineIsKeptEvenWhenTheHeadersFail) {
    const auto parse = scripts::parse_request_head("GET /x HTTP/1.1\r\nbroken\r\n\r\n", {});
    EXPECT_EQ(parse.status, HeadStatus::failed);
    EXPECT_EQ(parse.head.request_line, "GET /x HTTP/1.1");
}

} // namespace
