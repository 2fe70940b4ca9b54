// The page address from the Host header, and its QR code through libqrencode.
#include "scripts/http/pages/qr_code.h"

#include <qrencode.h>

#include <memory>

#include "scripts/http/protocol/host_names.h"

namespace scripts {

namespace {

// Longer addresses give codes too dense to scan from a screen; the listing then shows none.
constexpr std::size_t max_page_url_chars = 512;
// Readers need four light modules around the code.
constexpr int quiet_zone_modules = 4;

struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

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
