// Decimal digits of every script (Unicode general category Nd) and the port text built from them.
#pragma once

#include <optional>
#include <string_view>

namespace porvane {

// The value 0..9 of a decimal digit of any script, or nothing for every other character
// (signs, blanks, superscripts and other numerics included).
std::optional<int> decimal_digit_value(char32_t c);

// The port a text spells: one or more decimal digits of any script (mixing allowed, leading zeros
// allowed) whose value is at most 65535. Anything else, the empty text included, gives nothing.
std::optional<unsigned> parse_port(std::u32string_view text);

} // namespace porvane
