// Tests of the version number grammar and order.
#include "scripts/update/version_number.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using scripts::parse_version_number;

// `huge` has 41 digits, far beyond the 20 digits of a 64-bit integer. Parsing it shows that
// components are kept as text, never converted to a number.
const std::string forty_zeros(40, '0');
const std::string huge = "1" + forty_zeros; // far beyond any integer type
// Forty nines is exactly `huge` minus one, so the order must compare the values of digit strings
// of different lengths.
const std::string almost_huge(40, '9');     // one less than `huge`

TEST(VersionGrammar, AcceptsTheStrictForm) {
    struct Case {
        std::string text;
        std::string major, minor, patch;
        char tag_letter;
        std::string tag_number;
    };
    // In the expected fields, a missing patch reads "0" and leading zeros are dropped ("002" gives
    // "2"). One trailing newline is accepted. With no tag, the letter is '\0' and the number is
    // empty.
    const Case cases[] = {
        {"0.1", "0", "1", "0", '\0', ""},
        {"0.1.3", "0", "1", "3", '\0', ""},
        {"0.1.4a1", "0", "1", "4", 'a', "1"},
        {"1.0b12", "1", "0", "0", 'b', "12"},
        {"00.01.002b007", "0", "1", "2", 'b', "7"},
        {"0.1.4\n", "0", "1", "4", '\0', ""},
        {huge + ".0." + huge, huge, "0", huge, '\0', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto version = parse_version_number(c.text);
        ASSERT_TRUE(version.has_value());
        EXPECT_EQ(version->major, c.major);
        EXPECT_EQ(version->minor, c.minor);
        EXPECT_EQ(version->patch, c.patch);
        EXPECT_EQ(version->tag_letter, c.tag_letter);
        EXPECT_EQ(version->tag_number, c.tag_number);
    }
}

TEST(VersionGrammar, RejectsEverythingElse) {
    // Only one trailing "\n" is allowed: "\r\n", "\n\n" and a leading newline are rejected. Tags
    // take only a lowercase 'a' or 'b' followed by digits. The last case is built with an explicit
    // length, so its NUL byte stays in the string.
    const std::string cases[] = {
        "",
        "\n",
        "1",
        "1.",
        ".1",
        "1..2",
        "1.2.",
        "1.2.3.4",
        "v1.2",
        " 1.2",
        "1.2 ",
        "1.2\t",
        "1.2\r\n",
        "1.2\n\n",
        "\n1.2",
        "+1.2",
        "-1.2",
        "1.-2",
        "1.2c1",
        "1.2a",
        "1.2A1",
        "1.2a1b1",
        "1.2-a1",
        "1.2.a1",
        "1.2rc1",
        "1.2a+1",
        "1,2",
        "\xEF\xBC\x91.2", // a full-width digit one
        std::string("1.2\0", 4),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE("\"" + text + "\"");
        EXPECT_FALSE(parse_version_number(text).has_value());
    }
}

// Throwing here makes a typo in the tables below fail loudly, instead of comparing empty
// optionals.
scripts::VersionNumber version(const std::string& text) {
    auto parsed = parse_version_number(text);
    if (!parsed)
        throw std::invalid_argument("not a version number in the test table: " + text);
    return *parsed;
}

// Equality holds after normalisation. For example, "0.1" fills in a patch of 0, and "000" + huge
// drops its zeros to match huge.
TEST(VersionOrder, EqualValues) {
    const std::pair<std::string, std::string> cases[] = {
        {"0.1", "0.1.0"},      {"0.1.03", "0.1.3"},  {"007.0", "7.0"},
        {"1.2a01", "1.2.0a1"}, {"0.1.4\n", "0.1.4"}, {huge + ".0", "000" + huge + ".0.0"},
    };
    for (const auto& [lhs, rhs] : cases) {
        SCOPED_TRACE(lhs + " vs " + rhs);
        EXPECT_TRUE(version(lhs) == version(rhs));
        EXPECT_EQ(version(lhs) <=> version(rhs), std::strong_ordering::equal);
        EXPECT_EQ(version(rhs) <=> version(lhs), std::strong_ordering::equal);
    }
}

// The triple decides first, so 0.1.3b99 < 0.1.4a1. Within one triple, a < b < no tag, and tag
// numbers compare by value: a2 < a10.
TEST(VersionOrder, LowerBeforeHigher) {
    const std::pair<std::string, std::string> cases[] = {
        {"0.1.3", "0.1.4a1"},
        {"0.1.4a1", "0.1.4a2"},
        {"0.1.4a2", "0.1.4b1"},
        {"0.1.4b1", "0.1.4"},
        {"0.99.99", "1.0"},
        {"0.1.4a2", "0.1.4a10"}, // by value, not by text
        {"0.9", "0.10"},
        {"0.1.3b1", "0.1.3"},
        {"0.1.3b99", "0.1.4a1"}, // the triples decide before the tags
        {"0.1.3", "0.1.4a0"},
        {"1.0.0b99", "1.0"},
        {almost_huge + ".0", huge + ".0"},
        {huge + ".0", huge + ".0.1"},
        {"1.0a" + almost_huge, "1.0a" + huge},
    };
    // Each pair checks <, the reversed > and the absence of equality, so the operators cannot
    // disagree with one another.
    for (const auto& [lower, higher] : cases) {
        SCOPED_TRACE(lower + " < " + higher);
        EXPECT_TRUE(version(lower) < version(higher));
        EXPECT_TRUE(version(higher) > version(lower));
        EXPECT_FALSE(version(lower) == version(higher));
    }
}

} // namespace
