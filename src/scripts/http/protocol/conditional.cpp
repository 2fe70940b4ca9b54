// Range requests, conditional requests and entity tags.
#include "scripts/http/protocol/conditional.h"

#include <charconv>
#include <limits>

#include "scripts/http/protocol/dates.h"

namespace scripts {

namespace {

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

std::string entity_tag(const os::FileStatus& status) {
    // "size-seconds.nanoseconds-identity" in hexadecimal, written without printf, which cost more
    // than the rest of the tag's answer.
    std::string tag;
    tag.reserve(64);
    const auto put = [&tag](char before, std::uint64_t value) {
        char digits[16];
        tag += before;
        tag.append(digits, std::to_chars(digits, digits + sizeof digits, value, 16).ptr);
    };
    put('"', status.size_bytes);
    put('-', static_cast<std::uint64_t>(status.modified_unix_s));
    put('.', status.modified_ns);
    put('-', status.file_id);
    tag += '"';
    return tag;
}

Validators validators_of(const os::FileStatus& status, std::time_t now) {
    // Modified at s + ns: usable once s + ns + 1 s <= now, and `now` counts whole seconds.
    const std::int64_t last_second = status.modified_unix_s + (status.modified_ns > 0 ? 1 : 0);
    return {entity_tag(status), static_cast<std::time_t>(status.modified_unix_s),
            last_second + 1 <= static_cast<std::int64_t>(now)};
}

bool is_not_modified(const RequestHead& request, const Validators& file, std::time_t now) {
    // When both are sent, the entity tag decides: it is the more precise of the two.
    if (const auto* if_none_match = request.header("If-None-Match"))
        return list_holds(*if_none_match, file.entity_tag);
    if (const auto* if_modified_since = request.header("If-Modified-Since")) {
        const auto since = parse_http_date(trim_blanks(*if_modified_since));
        if (!since || *since > now || !file.is_date_usable)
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
                if (!is_ascii_digits(last_text))
                    return {};
                const std::uint64_t suffix = to_number_saturating(last_text);
                is_satisfiable = suffix > 0;
                first = suffix < size_bytes ? size_bytes - suffix : 0;
            } else {
                if (!is_ascii_digits(first_text))
                    return {};
                first = to_number_saturating(first_text);
                if (!last_text.empty()) {
                    if (!is_ascii_digits(last_text))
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
            if (!date || *date != file.modified_unix_s || !file.is_date_usable)
                return {};
        }
    }
    return parse_range(*range, size_bytes);
}

} // namespace scripts
