// Version numbers of the program and of the update service: strict reading and ordering.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace scripts {

// major.minor[.patch][(a|b)number], each number one or more ASCII digits of any length. Numbers are
// kept as digit strings without leading zeros, so "1" followed by forty zeros compares by value.
struct VersionNumber {
    std::string major;
    std::string minor;
    std::string patch;      // "0" when the text had none
    char tag_letter = '\0'; // 'a', 'b', or '\0' without a tag
    std::string tag_number; // empty without a tag
};

// Reads `text` as a version number. Nothing may stand before, between or after the pieces, except one
// line feed as the very last character. Anything else, the empty text included, gives nullopt.
std::optional<VersionNumber> parse_version_number(std::string_view text);

// Triples first (major, minor, patch by value); with equal triples, no tag is greater than any tag,
// and two tags compare by letter, then number.
std::strong_ordering operator<=>(const VersionNumber& lhs, const VersionNumber& rhs);
inline bool operator==(const VersionNumber& lhs, const VersionNumber& rhs) {
    return (lhs <=> rhs) == std::strong_ordering::equal;
}

} // namespace scripts
