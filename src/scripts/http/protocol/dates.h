// HTTP dates, the log's date-time text, and the calendar arithmetic under them.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace scripts {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (month 1 to 12), and the
// date and time of day of a count of seconds since then: exact for any date, and without the
// system's clock functions, which take a lock on every call.
std::int64_t days_from_civil(std::int64_t year, int month, int day);

struct CivilTime {
    std::int64_t year;
    int month, day, hour, minute, second;
};

CivilTime civil_time_of(std::int64_t unix_s);

// Reads the three date forms HTTP allows: "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94
// 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994"; nullopt for anything else.
std::optional<std::time_t> parse_http_date(std::string_view text);

// "Tue, 05 Mar 2024 14:07:09 GMT", for Date and Last-Modified.
std::string http_date(std::time_t time);

// "05/Mar/2024 14:07:09", with English month abbreviations whatever the locale.
std::string log_date_time_text(const std::tm& local);

} // namespace scripts
