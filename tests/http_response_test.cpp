// The texts of log lines: the log's date-time text and the escaping of request bytes.
#include "scripts/http/protocol/response.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "scripts/http/handler.h"
#include "scripts/http/protocol/dates.h"

namespace {

TEST(LogTexts, DateTimeUsesEnglishMonthsAndFixedWidths) {
    std::tm time{};
    time.tm_year = 2024 - 1900;
    time.tm_mon = 2;
    time.tm_mday = 5;
    time.tm_hour = 14;
    time.tm_min = 7;
    time.tm_sec = 9;
    EXPECT_EQ(scripts::log_date_time_text(time), "05/Mar/2024 14:07:09");
    // Every month, against the C library's own English abbreviations (the tests run in the "C"
    // locale).
    for (int month = 0; month < 12; ++month) {
        time.tm_mon = month;
        char expected[32];
        ASSERT_GT(std::strftime(expected, sizeof expected, "%d/%b/%Y %H:%M:%S", &time), 0u);
        EXPECT_EQ(scripts::log_date_time_text(time), expected);
    }
}

TEST(LogTexts, RequestBytesAreReadAsLatin1AndControlsEscaped) {
    EXPECT_EQ(scripts::log_text("GET / HTTP/1.0"), "GET / HTTP/1.0");
    EXPECT_EQ(scripts::log_text(std::string("a\0b\r\n\t\x1b\x7f\x80\x9f", 10)),
              "a\\x00b\\x0d\\x0a\\x09\\x1b\\x7f\\x80\\x9f");
    EXPECT_EQ(scripts::log_text("\xA0\xE9\xFF"), "\xC2\xA0\xC3\xA9\xC3\xBF");
    EXPECT_EQ(scripts::fill_format("%s - %% %s", {"a", "b"}), "a - % b");
}

} // namespace
