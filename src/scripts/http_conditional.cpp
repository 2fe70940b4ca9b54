// Range requests, conditional requests, HTTP dates and entity tags.
#include "scripts/http_conditional.h"

#include <array>
#include <cstdio>
#include <limits>

namespace scripts {

namespace {

constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> short_day_names = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> long_day_names = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                            "Friday", "Saturday", "Sunday"};

// Decimal digits to a number; a number too large for 64 bits becomes the largest one, which is
// past the end of any file.
std::uint64_t to_number_saturating(std::string_view digits) {
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : digits) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10)
            return max;
        value = value * 10 + digit;
    }
    return value;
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

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = year - era * 400;
    const auto month_from_march = month > 2 ? month - 3 : month + 9;
    const auto day_of_year = (153 * month_from_march + 2) / 5 + day - 1;
    const auto day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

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

// Whether a comma-separated list of entity tags holds `tag` under weak comparison: "W/" is
// ignored on both sides. A list that does not parse matches nothing.
bool list_holds(std::string_view list, std::string_view tag) {
    if (tag.starts_with("W/"))
        tag.remove_prefix(2);
    list = trim_blanks(list);
    if (list == "*")
        return true;
    while (true) {
        while (!list.empty() && (list.front() == ',' || list.front() == ' ' || list.front() == '\t'))
            list.remove_prefix(1);
        if (list.empty())
            return false;
        if (list.starts_with("W/"))
            list.remove_prefix(2);
        if (!list.starts_with('"'))
            return false;
        const auto close = list.find('"', 1);
        if (close == std::string_view::npos)
            return false;
        if (list.substr(0, close + 1) == tag)
            return true;
        list.remove_prefix(close + 1);
    }
}

} // namespace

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

std::string entity_tag(const net::FileStatus& status) {
    char text[96];
    std::snprintf(text, sizeof text, "\"%llx-%llx.%x-%llx\"",
                  static_cast<unsigned long long>(status.size_bytes),
                  static_cast<unsigned long long>(status.modified_unix_s),
                  static_cast<unsigned>(status.modified_ns), static_cast<unsigned long long>(status.file_id));
    return text;
}

bool is_not_modified(const RequestHead& request, const Validators& file, std::time_t now) {
    // When both are sent, the entity tag decides: it is the more precise of the two.
    if (const auto* if_none_match = request.header("If-None-Match"))
        return list_holds(*if_none_match, file.entity_tag);
    if (const auto* if_modified_since = request.header("If-Modified-Since")) {
        const auto since = parse_http_date(trim_blanks(*if_modified_since));
        if (!since || *since > now)
            return false;
        return file.modified_unix_s <= *since;
    }
    return false;
}

RangeAnswer parse_range(std::string_view header, std::uint64_t size_bytes) {
    header = trim_blanks(header);
    const auto equals = header.find('=');
    if (equals == std::string_view::npos || !equals_ignoring_case(header.substr(0, equals), "bytes"))
        return {};
    if (size_bytes == 0) // nothing to take a part of: an empty file is never answered 206
        return {};
    std::string_view set = header.substr(equals + 1);
    std::size_t count = 0;
    bool is_any_satisfiable = false;
    RangeAnswer single;
    while (true) {
        const auto comma = set.find(',');
        const std::string_view range_text = trim_blanks(set.substr(0, comma));
        if (!range_text.empty()) {
            ++count;
            const auto dash = range_text.find('-');
            if (dash == std::string_view::npos)
                return {};
            const std::string_view first_text = range_text.substr(0, dash);
            const std::string_view last_text = range_text.substr(dash + 1);
            std::uint64_t first = 0;
            std::uint64_t last = size_bytes - 1;
            bool is_satisfiable = true;
            if (first_text.empty()) { // "-500": the last 500 bytes
                if (!is_digits(last_text))
                    return {};
                const std::uint64_t suffix = to_number_saturating(last_text);
                is_satisfiable = suffix > 0;
                first = suffix < size_bytes ? size_bytes - suffix : 0;
            } else {
                if (!is_digits(first_text))
                    return {};
                first = to_number_saturating(first_text);
                if (!last_text.empty()) {
                    if (!is_digits(last_text))
                        return {};
                    const std::uint64_t asked_last = to_number_saturating(last_text);
                    if (asked_last < first) // reversed: the whole header is ignored
                        return {};
                    last = std::min(asked_last, size_bytes - 1);
                }
                is_satisfiable = first < size_bytes;
            }
            if (is_satisfiable) {
                is_any_satisfiable = true;
                single = {RangeKind::partial, first, last - first + 1};
            }
        }
        if (comma == std::string_view::npos)
            break;
        set.remove_prefix(comma + 1);
    }
    if (count == 0)
        return {};
    if (!is_any_satisfiable)
        return {RangeKind::unsatisfiable, 0, 0};
    if (count > 1)
        return {};
    return single;
}

RangeAnswer choose_range(const RequestHead& request, std::uint64_t size_bytes, const Validators& file) {
    const auto* range = request.header("Range");
    if (!range)
        return {};
    if (const auto* if_range_header = request.header("If-Range")) {
        const std::string_view if_range = trim_blanks(*if_range_header);
        // A weak tag never matches here, and a date only when it is exactly the file's own.
        if (if_range.starts_with("W/"))
            return {};
        if (if_range.starts_with('"')) {
            if (if_range != file.entity_tag)
                return {};
        } else {
            const auto date = parse_http_date(if_range);
            if (!date || *date != file.modified_unix_s)
                return {};
        }
    }
    return parse_range(*range, size_bytes);
}

} // namespace scripts
