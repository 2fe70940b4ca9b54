// The Unicode Nd table (Unicode 15.0) and port parsing.
#include "window/unicode_digits.h"

#include "scripts/messages/server_control.h"

#include <algorithm>
#include <array>

namespace porvane {

namespace {

// First code point (the digit zero) of each run of ten Nd characters. Unicode keeps every decimal
// digit set in one run of ten consecutive code points, zero first, so a digit's value is its offset.
constexpr std::array<char32_t, 68> nd_zeros = {
    0x0030,  0x0660,  0x06F0,  0x07C0,  0x0966,  0x09E6,  0x0A66,  0x0AE6,  0x0B66,  0x0BE6,
    0x0C66,  0x0CE6,  0x0D66,  0x0DE6,  0x0E50,  0x0ED0,  0x0F20,  0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x11F50, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8,
    0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E4F0, 0x1E950, 0x1FBF0,
};

static_assert(std::is_sorted(nd_zeros.begin(), nd_zeros.end()));

} // namespace

std::optional<int> decimal_digit_value(char32_t c) {
    // The last run starting at or before c.
    auto after = std::upper_bound(nd_zeros.begin(), nd_zeros.end(), c);
    if (after == nd_zeros.begin())
        return std::nullopt;
    const char32_t zero = *(after - 1);
    if (c - zero >= 10)
        return std::nullopt;
    return static_cast<int>(c - zero);
}

std::optional<unsigned> parse_port(std::u32string_view text) {
    if (text.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char32_t c : text) {
        auto digit = decimal_digit_value(c);
        if (!digit)
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(*digit);
        // Stop before the value can overflow: a long run of digits is simply too large.
        if (value > scripts::max_port)
            return std::nullopt;
    }
    return value;
}

} // namespace porvane
