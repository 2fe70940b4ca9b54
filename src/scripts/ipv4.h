// IPv4 addresses as text: the reader that the adapter records, the window and the serving side
// share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "scripts/ascii.h"

namespace scripts {

// The one reader of IPv4 addresses in dotted-quad form, used wherever the program reads one: exactly
// four decimal numbers 0..255 joined by single dots, without signs or blanks; "0" is the only number
// that may start with a zero, so "010" (octal to some readers) is refused. The address as a 32-bit
// number, the first number in the top byte; absent for anything else.
constexpr std::optional<std::uint32_t> parse_ipv4_address(std::string_view text) {
    std::uint32_t value = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        std::uint32_t number = 0;
        while (pos < text.size() && pos - start < 3 && is_ascii_digit(text[pos]))
            number = number * 10 + static_cast<std::uint32_t>(text[pos++] - '0');
        const std::size_t digits = pos - start;
        if (digits == 0 || number > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        value = (value << 8) | number;
    }
    if (pos != text.size())
        return std::nullopt;
    return value;
}

} // namespace scripts
