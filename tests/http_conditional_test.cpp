// Range and conditional requests on their own: HTTP dates, Range headers, If-Range, If-None-Match
// and If-Modified-Since, as tables.
#include "scripts/http/protocol/conditional.h"
#include "scripts/http/protocol/dates.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "scripts/http/protocol/response.h"

namespace {

using scripts::RangeKind;

// A GET head carrying only the given headers, its target left empty.
scripts::RequestHead request_with(std::vector<std::pair<std::string, std::string>> headers) {
    scripts::RequestHead head;
    head.method = "GET";
    head.headers = std::move(headers);
    return head;
}

// The three forms are the fixed date, the older one with a full weekday and a two-digit year, and
// the C library's with a day padded by a space; reading is exact, with GMT alone, no trailing
// space, two digits for the day and four for the year in the first form, a capital month, and only
// real days and times, so 31 April, 29 February 2023, hour 24 and minute 60 all fail.
TEST(HttpDates, ReadsTheThreeFormsAndRefusesTheRest) {
    constexpr std::time_t nov_6_1994 = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
    struct Case {
        std::string text;
        std::optional<std::time_t> time;
    };
    // 3660681600 exceeds 2,147,483,647, the largest 32-bit signed time, so reading must not pass
    // through one; 94 read as 1994 and 10 as 2010 show the split at 70 for two-digit years.
    const std::vector<Case> cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", nov_6_1994},
        {"Sunday, 06-Nov-94 08:49:37 GMT", nov_6_1994},
        {"Sun Nov  6 08:49:37 1994", nov_6_1994},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
        {"Tue, 01 Jan 2086 00:00:00 GMT", 3660681600},  // past 2038
        {"Friday, 01-Jan-10 00:00:00 GMT", 1262304000}, // two-digit years below 70 are this century
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 31 Apr 1994 08:49:37 GMT", std::nullopt},
        {"Thu, 29 Feb 2023 00:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
        {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
        {"1994-11-06T08:49:37Z", std::nullopt},
        {"", std::nullopt},
        {"Sun,", std::nullopt},
        {"-1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scripts::parse_http_date(c.text), c.time) << c.text;
    // What we send reads back as the same second.
    for (const std::time_t t : {std::time_t{0}, nov_6_1994, std::time_t{1709251199}, std::time_t{4102444800}})
        EXPECT_EQ(scripts::parse_http_date(scripts::http_date(t)), t) << t;
}

// Calendar arithmetic against the system's own conversion, over four centuries on both sides of
// 1970, and back again.
TEST(HttpDates, CivilTimeAgreesWithTheSystemAndReadsBack) {
    // Four hundred Gregorian years are 146,097 days, or 12,622,780,800 seconds, so the loop spans
    // four centuries each side of 1970; each step of 97 days plus 3,607 seconds also shifts the
    // time of day by an hour and seven seconds, so about 3,000 steps vary days, months and times
    // alike.
    for (std::int64_t t = -12'622'780'800; t < 12'622'780'800; t += 86'400 * 97 + 3'607) {
        const scripts::CivilTime civil = scripts::civil_time_of(t);
        const std::time_t system_time = static_cast<std::time_t>(t);
        std::tm utc{};
#if defined(_WIN32)
        if (t < 0 || gmtime_s(&utc, &system_time) != 0)
            continue; // the Windows C runtime converts no time before 1970
#else
        gmtime_r(&system_time, &utc);
#endif
        ASSERT_EQ(civil.year, utc.tm_year + 1900) << t;
        ASSERT_EQ(civil.month, utc.tm_mon + 1) << t;
        ASSERT_EQ(civil.day, utc.tm_mday) << t;
        ASSERT_EQ(civil.hour * 3600 + civil.minute * 60 + civil.second,
                  utc.tm_hour * 3600 + utc.tm_min * 60 + utc.tm_sec)
            << t;
        // days_from_civil is the inverse: its days times 86,400 plus the seconds of the day must
        // give t back, negative t included.
        ASSERT_EQ(scripts::days_from_civil(civil.year, civil.month, civil.day) * 86400 + civil.hour * 3600 +
                      civil.minute * 60 + civil.second,
                  t);
        // The HTTP date, weekday included, is the system's.
        char expected[64];
        // %a and %b name the weekday and month in the current locale, the C locale unless the
        // program sets another, which gives the English abbreviations that HTTP dates use.
        std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        ASSERT_EQ(scripts::http_date(system_time), expected) << t;
    }
}

// parse_range is asked about a file of 10 bytes: the suffix bytes=-3 gives first 7 and length 3, a
// last position past the end is cut to byte 9, as 8-500 gives length 2, a first position of 10 or
// more is unsatisfiable, and anything malformed, or several ranges at once, leaves the answer
// whole.
TEST(RangeHeader, TableOfRangesForATenByteFile) {
    // Twenty-six digits overflow 64 bits, whose largest value has 20: as a last position the
    // number is cut to the end, as a first it lies past any file.
    constexpr auto huge = "99999999999999999999999999";
    struct Case {
        std::string header;
        RangeKind kind;
        std::uint64_t first, length;
    };
    const std::vector<Case> cases = {
        {"bytes=0-0", RangeKind::partial, 0, 1},
        {"bytes=2-5", RangeKind::partial, 2, 4},
        {"bytes=5-", RangeKind::partial, 5, 5},
        {"bytes=-3", RangeKind::partial, 7, 3},
        {"bytes=-10", RangeKind::partial, 0, 10},
        {"bytes=-500", RangeKind::partial, 0, 10}, // a suffix longer than the file: all of it
        {"bytes=8-500", RangeKind::partial, 8, 2}, // running past the end
        {std::string("bytes=8-") + huge, RangeKind::partial, 8, 2},
        {"bytes=9-9", RangeKind::partial, 9, 1},
        {"BYTES=1-2", RangeKind::partial, 1, 2},
        {" bytes=1-2 ", RangeKind::partial, 1, 2},
        {"bytes= 1-2 ,", RangeKind::partial, 1, 2},
        {"bytes=10-", RangeKind::unsatisfiable, 0, 0},
        {"bytes=10-20", RangeKind::unsatisfiable, 0, 0},
        {std::string("bytes=") + huge + "-", RangeKind::unsatisfiable, 0, 0},
        {"bytes=-0", RangeKind::unsatisfiable, 0, 0},
        {"bytes=10-,-0", RangeKind::unsatisfiable, 0, 0},
        // Several ranges: the whole file, never 400.
        {"bytes=0-1,4-5", RangeKind::whole, 0, 0},
        {"bytes=0-1,20-30", RangeKind::whole, 0, 0},
        // Reversed, or not a range at all: ignored.
        {"bytes=4-3", RangeKind::whole, 0, 0},
        {"bytes=0-1,4-3", RangeKind::whole, 0, 0},
        {"bytes=", RangeKind::whole, 0, 0},
        {"bytes=,", RangeKind::whole, 0, 0},
        {"bytes=-", RangeKind::whole, 0, 0},
        {"bytes=1", RangeKind::whole, 0, 0},
        {"bytes=a-b", RangeKind::whole, 0, 0},
        {"bytes=1-2-3", RangeKind::whole, 0, 0},
        {"bytes=+1-2", RangeKind::whole, 0, 0},
        {"bytes=1 -2", RangeKind::whole, 0, 0},
        {"bytes=--1", RangeKind::whole, 0, 0},
        {"bytes 1-2", RangeKind::whole, 0, 0},
        {"bytes =1-2", RangeKind::whole, 0, 0},
        {"items=1-2", RangeKind::whole, 0, 0},
        {"", RangeKind::whole, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const auto answer = scripts::parse_range(c.header, 10);
        EXPECT_EQ(answer.kind, c.kind);
        if (c.kind == RangeKind::partial) {
            EXPECT_EQ(answer.first, c.first);
            EXPECT_EQ(answer.length, c.length);
        }
    }
}

// On an empty file every range gives the whole, even bytes=5-, which starts past the end and still
// is not called unsatisfiable.
TEST(RangeHeader, EmptyAndHugeFiles) {
    for (const std::string header : {"bytes=0-", "bytes=0-0", "bytes=-1", "bytes=5-"})
        EXPECT_EQ(scripts::parse_range(header, 0).kind, RangeKind::whole) << header;
    // 6 << 30 is 6,442,450,944 bytes, beyond 32 bits: the last 100 begin at 6,442,450,844, and a
    // start of 6,442,450,900 leaves 44 bytes.
    constexpr std::uint64_t six_gib = 6ULL << 30;
    const auto tail = scripts::parse_range("bytes=-100", six_gib);
    EXPECT_EQ(tail.kind, RangeKind::partial);
    EXPECT_EQ(tail.first, six_gib - 100);
    const auto near_end = scripts::parse_range("bytes=6442450900-", six_gib);
    EXPECT_EQ(near_end.first, 6442450900u);
    EXPECT_EQ(near_end.length, six_gib - 6442450900u);
    // With the largest possible size, bytes=0- must report that size as its length without the
    // count wrapping round.
    const auto largest = std::numeric_limits<std::uint64_t>::max();
    const auto all = scripts::parse_range("bytes=0-", largest);
    EXPECT_EQ(all.length, largest);
}

// file is the tag a-1.0-7, modified at second 1,000,000, with its date usable; any tag in the
// If-None-Match list, weak or strong, or a star answers not modified, but one malformed entry
// spoils the whole list, as the tag after garbage shows.
TEST(ConditionalHeaders, NotModifiedTable) {
    const scripts::Validators file{"\"a-1.0-7\"", 1'000'000, true};
    const std::string at = scripts::http_date(1'000'000);
    const std::string before = scripts::http_date(999'999);
    const std::string after = scripts::http_date(1'000'001);
    // now lies long after the file's date, so a date of now + 1 is in the future and
    // If-Modified-Since then counts for nothing.
    const std::time_t now = 2'000'000;
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> headers;
        bool is_not_modified;
    };
    const std::vector<Case> cases = {
        {"no condition", {}, false},
        {"same tag", {{"If-None-Match", "\"a-1.0-7\""}}, true},
        {"same tag, weak", {{"If-None-Match", "W/\"a-1.0-7\""}}, true},
        {"tag in a list", {{"If-None-Match", "\"x\", W/\"y\" ,\"a-1.0-7\""}}, true},
        {"star", {{"if-none-match", "*"}}, true},
        {"other tag", {{"If-None-Match", "\"a-1.0-8\""}}, false},
        {"unquoted tag", {{"If-None-Match", "a-1.0-7"}}, false},
        {"tag after garbage", {{"If-None-Match", "x, \"a-1.0-7\""}}, false},
        {"since its own date", {{"If-Modified-Since", at}}, true},
        {"since later", {{"If-Modified-Since", after}}, true},
        {"since earlier", {{"If-Modified-Since", before}}, false},
        {"since in the future", {{"If-Modified-Since", scripts::http_date(now + 1)}}, false},
        {"since garbage", {{"If-Modified-Since", "yesterday"}}, false},
        // The tag decides when both are sent, both ways.
        {"other tag, date matches", {{"If-None-Match", "\"zz\""}, {"If-Modified-Since", at}}, false},
        {"same tag, date older", {{"If-None-Match", "\"a-1.0-7\""}, {"If-Modified-Since", before}}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scripts::is_not_modified(request_with(c.headers), file, now), c.is_not_modified) << c.name;
}

// An If-Range tag keeps the range only when it matches strongly and exactly, so the W/ form fails,
// and a date only when it equals the modification second, so one second before or after gives the
// whole file.
TEST(ConditionalHeaders, IfRangeHonoursTheRangeOnlyForThisVeryFile) {
    const scripts::Validators file{"\"a-1.0-7\"", 1'000'000, true};
    struct Case {
        std::string if_range;
        RangeKind kind;
    };
    const std::vector<Case> cases = {
        {"\"a-1.0-7\"", RangeKind::partial},
        {scripts::http_date(1'000'000), RangeKind::partial},
        {"\"a-1.0-8\"", RangeKind::whole},
        {"W/\"a-1.0-7\"", RangeKind::whole},
        {scripts::http_date(999'999), RangeKind::whole},
        {scripts::http_date(1'000'001), RangeKind::whole},
        {"not a date", RangeKind::whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.if_range);
        const auto answer =
            scripts::choose_range(request_with({{"Range", "bytes=1-2"}, {"If-Range", c.if_range}}), 10, file);
        EXPECT_EQ(answer.kind, c.kind);
    }
    // If-Range without a Range header asks for no part, so the answer stays whole.
    EXPECT_EQ(scripts::choose_range(request_with({{"If-Range", "\"a-1.0-7\""}}), 10, file).kind,
              RangeKind::whole);
}

// validators_of counts nanoseconds: a file modified at 1,000,000.000000001 is not a full second
// old at 1,000,001, one modified at 1,000,000.999999999 becomes so only at 1,000,002, and a
// modification after now never makes the date usable.
TEST(ConditionalHeaders, ADateIsOnlyAValidatorOnceTheFileIsASecondOlderThanTheAnswer) {
    struct Case {
        std::int64_t modified_s;
        std::uint32_t modified_ns;
        std::time_t now;
        bool is_usable;
    };
    const std::vector<Case> cases = {
        {1'000'000, 0, 1'000'000, false},          {1'000'000, 0, 1'000'001, true},
        {1'000'000, 1, 1'000'001, false},          {1'000'000, 999'999'999, 1'000'001, false},
        {1'000'000, 999'999'999, 1'000'002, true}, {1'000'010, 0, 1'000'000, false},
    };
    for (const auto& c : cases) {
        scripts::os::FileStatus status;
        status.modified_unix_s = c.modified_s;
        status.modified_ns = c.modified_ns;
        EXPECT_EQ(scripts::validators_of(status, c.now).is_date_usable, c.is_usable)
            << c.modified_s << "." << c.modified_ns << " at " << c.now;
    }

    // Edited within the second of the answer: a second edit in that second would share the date,
    // so the date neither revalidates nor resumes; the tag still does both.
    const scripts::Validators fresh{"\"a-1.0-7\"", 1'000'000, false};
    // fresh carries false for its date, as validators_of gives for a file edited within the second
    // of the answer.
    const std::string its_date = scripts::http_date(1'000'000);
    EXPECT_FALSE(scripts::is_not_modified(request_with({{"If-Modified-Since", its_date}}), fresh, 1'000'000));
    EXPECT_TRUE(scripts::is_not_modified(request_with({{"If-None-Match", "\"a-1.0-7\""}}), fresh, 1'000'000));
    EXPECT_EQ(
        scripts::choose_range(request_with({{"Range", "bytes=1-2"}, {"If-Range", its_date}}), 10, fresh).kind,
        RangeKind::whole);
    EXPECT_EQ(
        scripts::choose_range(request_with({{"Range", "bytes=1-2"}, {"If-Range", "\"a-1.0-7\""}}), 10, fresh)
            .kind,
        RangeKind::partial);
}

TEST(EntityTags, ChangeWithSizeTimeAndIdentity) {
    scripts::os::FileStatus status;
    status.size_bytes = 10;
    status.modified_unix_s = 1'000'000;
    status.modified_ns = 5;
    status.file_id = 77;
    // The expected text shows the tag's parts in hexadecimal: size 10 as a, 1,000,000 seconds as
    // f4240, 5 nanoseconds as 5 and file id 77 as 4d.
    const std::string tag = scripts::entity_tag(status);
    // The form that tags given out before keep being compared against.
    EXPECT_EQ(tag, "\"a-f4240.5-4d\"");
    // The unary plus turns each capture-free lambda into a plain function pointer, so all four
    // share one type in the braced list; each raises one field by one, and each such change must
    // alter the tag.
    for (auto change : {+[](scripts::os::FileStatus& s) { ++s.size_bytes; },
                        +[](scripts::os::FileStatus& s) { ++s.modified_unix_s; },
                        +[](scripts::os::FileStatus& s) { ++s.modified_ns; },
                        +[](scripts::os::FileStatus& s) { ++s.file_id; }}) {
        auto changed = status;
        change(changed);
        EXPECT_NE(scripts::entity_tag(changed), tag);
    }
}

} // namespace
