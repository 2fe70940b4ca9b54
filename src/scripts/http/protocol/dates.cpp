// HTTP dates and the log's date-time text, with the English names of months and days that both
// use whatever the locale.
#include "scripts/http/protocol/dates.h"

#include <array>
#include <cstdio>

#include "scripts/os/system.h"

namespace scripts {

namespace {

// Constant tables only: connection threads may still read them while the process exits.
constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// In the order of std::tm's tm_wday.
constexpr std::array<std::string_view, 7> short_day_names = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> long_day_names = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                            "Thursday", "Friday", "Saturday"};

// Writes `value` (0 <= value < 10^width) as `width` decimal digits at `at`, with leading zeros.
void put_digits(std::string& text, std::size_t at, int value, int width) {
    for (auto place = at + static_cast<std::size_t>(width); place > at; value /= 10)
        text[--place] = static_cast<char>('0' + value % 10);
}

// Reads a date a piece at a time; every step fails once one has failed.
class DateReader {
  public:
    explicit DateReader(std::string_view text) : rest_(text) {}

    bool literal(std::string_view expected) {
        if (!rest_.starts_with(expected))
            return is_ok_ = false;
        rest_.remove_prefix(expected.size());
        return true;
    }

    // Exactly `count` digits; a leading blank may stand for a zero when `may_pad` (asctime days).
    int number(std::size_t count, bool may_pad = false) {
        if (rest_.size() < count) {
            is_ok_ = false;
            return 0;
        }
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = rest_[i];
            if (may_pad && i == 0 && c == ' ')
                continue;
            if (c < '0' || c > '9') {
                is_ok_ = false;
                return 0;
            }
            value = value * 10 + (c - '0');
        }
        rest_.remove_prefix(count);
        return value;
    }

    template <std::size_t N> int one_of(const std::array<std::string_view, N>& names) {
        for (std::size_t i = 0; i < N; ++i)
            if (rest_.starts_with(names[i])) {
                rest_.remove_prefix(names[i].size());
                return static_cast<int>(i);
            }
        is_ok_ = false;
        return 0;
    }

    bool time_of_day(int& hour, int& minute, int& second) {
        hour = number(2);
        literal(":");
        minute = number(2);
        literal(":");
        second = number(2);
        return is_ok_;
    }

    bool is_ok_at_end() const { return is_ok_ && rest_.empty(); }

  private:
    std::string_view rest_;
    bool is_ok_ = true;
};

bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::optional<std::time_t> to_time(int year, int month_index, int day, int hour, int minute, int second) {
    constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int days_in_month = month_days[month_index] + (month_index == 1 && is_leap_year(year) ? 1 : 0);
    // A leap second (":60") is allowed by the grammar and counts as the next second.
    if (day < 1 || day > days_in_month || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    const std::int64_t days = days_from_civil(year, month_index + 1, day);
    return static_cast<std::time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}

} // namespace

std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = year - era * 400;
    const auto month_from_march = month > 2 ? month - 3 : month + 9;
    const auto day_of_year = (153 * month_from_march + 2) / 5 + day - 1;
    const auto day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

CivilTime civil_time_of(std::int64_t unix_s) {
    std::int64_t days = unix_s / 86400;
    std::int64_t seconds = unix_s % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
    const int month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
    return {year_of_era + era * 400 + (month <= 2 ? 1 : 0),
            month,
            static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1),
            static_cast<int>(seconds / 3600),
            static_cast<int>(seconds / 60 % 60),
            static_cast<int>(seconds % 60)};
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (text.size() >= 4 && text[3] == ',') { // "Sun, 06 Nov 1994 08:49:37 GMT"
        DateReader reader(text);
        reader.one_of(short_day_names);
        reader.literal(", ");
        day = reader.number(2);
        reader.literal(" ");
        month = reader.one_of(month_names);
        reader.literal(" ");
        year = reader.number(4);
        reader.literal(" ");
        reader.time_of_day(hour, minute, second);
        reader.literal(" GMT");
        if (!reader.is_ok_at_end())
            return std::nullopt;
    } else if (const auto comma = text.find(','); comma != std::string_view::npos) {
        // "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year up to 69 lies in this century.
        DateReader reader(text);
        reader.one_of(long_day_names);
        reader.literal(", ");
        day = reader.number(2);
        reader.literal("-");
        month = reader.one_of(month_names);
        reader.literal("-");
        const int short_year = reader.number(2);
        year = short_year < 70 ? 2000 + short_year : 1900 + short_year;
        reader.literal(" ");
        reader.time_of_day(hour, minute, second);
        reader.literal(" GMT");
        if (!reader.is_ok_at_end())
            return std::nullopt;
    } else { // "Sun Nov  6 08:49:37 1994"
        DateReader reader(text);
        reader.one_of(short_day_names);
        reader.literal(" ");
        month = reader.one_of(month_names);
        reader.literal(" ");
        day = reader.number(2, true);
        reader.literal(" ");
        reader.time_of_day(hour, minute, second);
        reader.literal(" ");
        year = reader.number(4);
        if (!reader.is_ok_at_end())
            return std::nullopt;
    }
    return to_time(year, month, day, hour, minute, second);
}

std::string log_date_time_text(const std::tm& local) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%s/%04d %02d:%02d:%02d", local.tm_mday,
                  month_names[static_cast<std::size_t>(local.tm_mon) % 12].data(), local.tm_year + 1900,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string http_date(std::time_t time) {
    // By calendar arithmetic: the system's conversion takes a process-wide lock, which every
    // connection thread would meet twice per answer.
    const CivilTime utc = civil_time_of(static_cast<std::int64_t>(time));
    // 1 January 1970 was a Thursday.
    const std::int64_t days = days_from_civil(utc.year, utc.month, utc.day);
    const auto day_of_week = static_cast<std::size_t>(((days + 4) % 7 + 7) % 7);
    const std::string_view day_name = short_day_names[day_of_week];
    const std::string_view month_name = month_names[static_cast<std::size_t>(utc.month - 1) % 12];
    if (utc.year < 0 || utc.year > 9999) {
        char text[48];
        std::snprintf(text, sizeof text, "%s, %02d %s %04lld %02d:%02d:%02d GMT", day_name.data(), utc.day,
                      month_name.data(), static_cast<long long>(utc.year), utc.hour, utc.minute, utc.second);
        return text;
    }
    // Written digit by digit: formatting through printf was the larger part of an answer's own
    // work, twice per file (Date and Last-Modified).
    std::string text = "Sun, 00 Jan 0000 00:00:00 GMT";
    text.replace(0, 3, day_name);
    put_digits(text, 5, utc.day, 2);
    text.replace(8, 3, month_name);
    put_digits(text, 12, static_cast<int>(utc.year), 4);
    put_digits(text, 17, utc.hour, 2);
    put_digits(text, 20, utc.minute, 2);
    put_digits(text, 23, utc.second, 2);
    return text;
}

} // namespace scripts
