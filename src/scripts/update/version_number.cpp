// Reading and ordering version numbers.
#include "scripts/update/version_number.h"

#include "scripts/ascii.h"

namespace scripts {

namespace {

// Takes one or more digits from the front of `text`; the value keeps no leading zeros ("0" for zero).
std::optional<std::string> take_number(std::string_view& text) {
    // Counts the run of ASCII digits at the front; when there is none, `text` is left as it was
    // and nullopt is returned.
    std::size_t length = 0;
    while (length < text.size() && is_ascii_digit(text[length]))
        ++length;
    if (length == 0)
        return std::nullopt;
    std::string_view digits = text.substr(0, length);
    text.remove_prefix(length);
    // Stripping zeros gives "007" and "7" the same string; "000" has no significant digit at all,
    // so it becomes "0" rather than an empty string.
    const std::size_t first_significant = digits.find_first_not_of('0');
    if (first_significant == std::string_view::npos)
        return std::string("0");
    return std::string(digits.substr(first_significant));
}

// Consumes `c` only when it is the very first character; an empty text or any other character
// leaves `text` as it was.
bool take_char(std::string_view& text, char c) {
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}

} // namespace

std::optional<VersionNumber> parse_version_number(std::string_view text) {
    // Only one line feed is dropped: with "1.2\n\n" a line feed remains, and the final emptiness
    // check rejects it.
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);

    auto major = take_number(text);
    if (!major || !take_char(text, '.'))
        return std::nullopt;
    auto minor = take_number(text);
    if (!minor)
        return std::nullopt;
    std::optional<std::string> patch;
    if (take_char(text, '.')) {
        patch = take_number(text);
        if (!patch)
            return std::nullopt;
    }
    char tag_letter = '\0';
    std::optional<std::string> tag_number;
    // A tag letter must follow the last number directly and needs a number of its own, so "1.2a"
    // gives nullopt.
    if (!text.empty() && (text.front() == 'a' || text.front() == 'b')) {
        tag_letter = text.front();
        text.remove_prefix(1);
        tag_number = take_number(text);
        if (!tag_number)
            return std::nullopt;
    }
    if (!text.empty())
        return std::nullopt;
    // A missing patch is stored as "0", so "1.2" and "1.2.0" compare equal.
    return VersionNumber{std::move(*major), std::move(*minor),
                         patch ? std::move(*patch) : std::string(1, '0'), tag_letter,
                         tag_number ? std::move(*tag_number) : std::string()};
}

std::strong_ordering operator<=>(const VersionNumber& lhs, const VersionNumber& rhs) {
    for (auto part : {&VersionNumber::major, &VersionNumber::minor, &VersionNumber::patch}) {
        if (auto order = compare_digit_strings(lhs.*part, rhs.*part); std::is_neq(order))
            return order;
    }
    const bool lhs_tagged = lhs.tag_letter != '\0';
    const bool rhs_tagged = rhs.tag_letter != '\0';
    // With one side tagged, 1.2.0 against 1.2.0b1 makes rhs_tagged <=> lhs_tagged the same as true
    // <=> false, which is greater, so the release outranks its beta; two untagged sides give
    // equal.
    if (!lhs_tagged || !rhs_tagged)
        return rhs_tagged <=> lhs_tagged; // the untagged release is the greater one
    // 'a' sorts before 'b', so 1.0a9 is less than 1.0b1 whatever the numbers.
    if (auto order = lhs.tag_letter <=> rhs.tag_letter; std::is_neq(order))
        return order;
    return compare_digit_strings(lhs.tag_number, rhs.tag_number);
}

} // namespace scripts
