// UTF-8: the one reader of its well-formedness and code points, for names shown on pages, written
// into archives, logged and judged visible.
#pragma once

#include <cstddef>
#include <string_view>

namespace scripts {

// Length of the valid UTF-8 sequence at the start of `text`, or 0 when it is not one (overlong
// forms, surrogates and values past U+10FFFF included) or `text` is empty.
constexpr std::size_t utf8_sequence_length(std::string_view text) {
    if (text.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto lead = byte(0);
    std::size_t length = 1;
    unsigned char low = 0x80;  // the bounds of the byte after the lead, which rule out
    unsigned char high = 0xBF; // overlong forms, surrogates and values past U+10FFFF
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if (byte(k) < (k == 1 ? low : 0x80) || byte(k) > (k == 1 ? high : 0xBF))
            return 0;
    return length;
}

// The code point of `sequence`, one valid UTF-8 sequence as utf8_sequence_length measures it.
constexpr char32_t utf8_code_point(std::string_view sequence) {
    constexpr char32_t lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = static_cast<unsigned char>(sequence[0]) & lead_bits[sequence.size()];
    for (std::size_t k = 1; k < sequence.size(); ++k)
        c = (c << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3Fu);
    return c;
}

// Whether `c` is one of the controls that reorder the text around them: U+202A to U+202E
// (embeddings and overrides) and U+2066 to U+2069 (isolates).
constexpr bool is_bidi_control(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Whether `text` is well-formed UTF-8 throughout.
constexpr bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = utf8_sequence_length(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

} // namespace scripts
