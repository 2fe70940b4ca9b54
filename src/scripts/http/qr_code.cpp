// The page address from the Host header, and its QR code through libqrencode.
#include "scripts/http/qr_code.h"

#include <qrencode.h>

#include <memory>

#include "scripts/datastore.h"

namespace scripts {

namespace {

// Longer addresses give codes too dense to scan from a screen; the listing then shows none.
constexpr std::size_t max_page_url_chars = 512;
// Readers need four light modules around the code.
constexpr int quiet_zone_modules = 4;

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ascii_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_ascii_letter_or_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// 1 to 65535, digits only, no leading zero.
bool is_port(std::string_view text) {
    if (text.empty() || text.size() > 5 || text[0] == '0')
        return false;
    unsigned value = 0;
    for (const char c : text) {
        if (!is_ascii_digit(c))
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535;
}

// Labels of letters, digits and inner hyphens; the last one not all digits, so that "1.2.3" or
// "256.0.0.1" is not taken for a name.
bool is_host_name(std::string_view text) {
    if (text.empty() || text.size() > 253)
        return false;
    bool is_last_label_numeric = false;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view label = text.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        is_last_label_numeric = true;
        for (const char c : label) {
            if (!is_ascii_letter_or_digit(c) && c != '-')
                return false;
            is_last_label_numeric = is_last_label_numeric && is_ascii_digit(c);
        }
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return !is_last_label_numeric;
}

// RFC 4291 text form: eight groups of one to four hex digits, one "::" standing for one or more
// zero groups, the last two groups optionally as a dotted quad. No zone identifier.
bool is_ipv6_address(std::string_view text) {
    int groups = 0;
    bool is_compressed = false;
    std::size_t i = 0;
    if (text.starts_with("::")) {
        is_compressed = true;
        i = 2;
        if (i == text.size())
            return true;
    }
    while (true) {
        const std::size_t colon = text.find(':', i);
        const std::string_view piece =
            text.substr(i, colon == std::string_view::npos ? std::string_view::npos : colon - i);
        if (piece.find('.') != std::string_view::npos) {
            if (colon != std::string_view::npos || !parse_ipv4_address(piece))
                return false;
            groups += 2;
            break;
        }
        if (piece.empty() || piece.size() > 4)
            return false;
        for (const char c : piece)
            if (!is_ascii_hex_digit(c))
                return false;
        ++groups;
        if (colon == std::string_view::npos)
            break;
        if (colon + 1 < text.size() && text[colon + 1] == ':') {
            if (is_compressed)
                return false;
            is_compressed = true;
            i = colon + 2;
            if (i == text.size())
                break;
        } else {
            i = colon + 1;
            if (i == text.size())
                return false;
        }
    }
    return is_compressed ? groups < 8 : groups == 8;
}

struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

bool is_valid_host_header(std::string_view host) {
    std::string_view port;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos || !is_ipv6_address(host.substr(1, close - 1)))
            return false;
        const std::string_view rest = host.substr(close + 1);
        if (rest.empty())
            return true;
        return rest[0] == ':' && is_port(rest.substr(1));
    }
    if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
        if (!is_port(port))
            return false;
    }
    return parse_ipv4_address(host).has_value() || is_host_name(host);
}

std::optional<std::string> page_url(std::string_view host, std::string_view path_and_query) {
    if (!is_valid_host_header(host) || !path_and_query.starts_with('/'))
        return std::nullopt;
    for (const char c : path_and_query)
        if (c <= ' ' || c >= 0x7F)
            return std::nullopt;
    std::string url = "http://";
    url += host;
    url += path_and_query;
    if (url.size() > max_page_url_chars)
        return std::nullopt;
    return url;
}

std::optional<std::string> qr_code_svg(std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string terminated(text);
    // Level M: still readable with 15% of the code lost to glare or a thumb.
    const std::unique_ptr<QRcode, QrCodeFree> code(
        QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code)
        return std::nullopt;
    const int width = code->width;
    const std::string side = std::to_string(width + 2 * quiet_zone_modules);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + side + " " + side +
                      "\" shape-rendering=\"crispEdges\" role=\"img\" aria-label=\"QR code\"><rect width=\"" +
                      side + "\" height=\"" + side + "\" fill=\"#fff\"/><path fill=\"#000\" d=\"";
    // One subpath per horizontal run of dark modules; bit 0 of each byte is the module's colour.
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width;) {
            if ((code->data[y * width + x] & 1) == 0) {
                ++x;
                continue;
            }
            int run = 1;
            while (x + run < width && (code->data[y * width + x + run] & 1) != 0)
                ++run;
            const std::string run_text = std::to_string(run);
            svg += 'M';
            svg += std::to_string(x + quiet_zone_modules);
            svg += ' ';
            svg += std::to_string(y + quiet_zone_modules);
            svg += 'h';
            svg += run_text;
            svg += "v1h-";
            svg += run_text;
            svg += 'z';
            x += run;
        }
    }
    svg += "\"/></svg>";
    return svg;
}

} // namespace scripts
