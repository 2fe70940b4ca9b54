// ASCII in protocol texts, the one reader of each: letter case (header names, URL schemes, file
// extensions, the update service's name segment), where only the letters A to Z change whatever
// the locale; digits, hex digits and numbers as digit strings; the characters a URL carries
// unencoded, and the percent escape of any other byte.
#pragma once

#include <algorithm>
#include <compare>
#include <string>
#include <string_view>

namespace scripts {

constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// One or more of 0-9, nothing else.
constexpr bool is_ascii_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_digit(c); });
}

// The value of a hex digit of either case; -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two digit strings without leading zeros ordered by the numbers they write, however long: the
// longer one is greater, and strings of equal length compare digit by digit.
constexpr std::strong_ordering compare_digit_strings(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

// The characters a URL carries as they are; every other byte is percent-encoded (RFC 3986).
constexpr bool is_unreserved_in_url(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Appends "%XX", the byte in upper-case hex, as URLs escape it.
inline void append_percent_escape(std::string& out, unsigned char byte) {
    constexpr char hex_digits[] = "0123456789ABCDEF";
    out += '%';
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0xF];
}

inline std::string ascii_lower(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) { return ascii_lower(c); });
    return lowered;
}

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

inline bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

inline bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equals_ignoring_case(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace scripts
