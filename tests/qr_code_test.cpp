// The page address built from the Host header, and the QR code, read back by a QR reader.
#include "scripts/http/pages/qr_code.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

// The Host may carry a port and may be a bracketed IPv6 address, while a quote or angle bracket in
// it yields nothing. The path must start with '/' and hold no space or raw non-ASCII byte, and 601
// characters is already too long. Quotes in the path still pass.
TEST(PageUrl, OnlyFromAValidHostAndAPlainPath) {
    EXPECT_EQ(scripts::page_url("192.168.1.20:8000", "/a%20b/?sort=size&order=desc"),
              "http://192.168.1.20:8000/a%20b/?sort=size&order=desc");
    EXPECT_EQ(scripts::page_url("[::1]:80", "/"), "http://[::1]:80/");
    EXPECT_EQ(scripts::page_url("evil.example\"><b>", "/"), std::nullopt);
    EXPECT_EQ(scripts::page_url("host", ""), std::nullopt);
    EXPECT_EQ(scripts::page_url("host", "relative/"), std::nullopt);
    EXPECT_EQ(scripts::page_url("host", "/a b/"), std::nullopt);
    EXPECT_EQ(scripts::page_url("host", "/\xC3\xA9/"), std::nullopt);
    EXPECT_EQ(scripts::page_url("host", "/\"><script>/"), "http://host/\"><script>/"); // escaped by the page
    EXPECT_EQ(scripts::page_url("host", "/" + std::string(600, 'a')), std::nullopt);
}

TEST(QrCode, SvgWithQuietZoneOrNothing) {
    const auto svg = scripts::qr_code_svg("http://192.168.1.20:8000/");
    ASSERT_TRUE(svg);
    // 25 modules (version 2) and four on each side.
    EXPECT_TRUE(svg->starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 33 33\"")) << *svg;
    EXPECT_TRUE(svg->ends_with("\"/></svg>"));
    // Empty text, an embedded NUL, or 4000 bytes, which is more than the largest code holds, give
    // no SVG at all rather than a broken one.
    EXPECT_EQ(scripts::qr_code_svg(""), std::nullopt);
    EXPECT_EQ(scripts::qr_code_svg(std::string_view("a\0b", 3)), std::nullopt);
    EXPECT_EQ(scripts::qr_code_svg(std::string(4000, 'a')), std::nullopt); // past the largest code
}

#if !defined(_WIN32)
// Draws the SVG as a PNG with librsvg and reads it with zbar, as a phone's camera would.
std::string decode(const std::string& svg) {
    const auto folder = std::filesystem::temp_directory_path();
    // The process id in the name keeps test processes that run at once from writing over each
    // other's SVG and PNG.
    const auto stem = (folder / ("porvane-qr-" + std::to_string(::getpid()))).string();
    std::ofstream(stem + ".svg") << svg;
    // With "&&", zbarimg runs only after rsvg-convert succeeds. Every symbology but QR is disabled
    // and output is raw, so the pipe carries just the payload and a newline.
    const std::string command = "rsvg-convert -w 330 -b white -o '" + stem + ".png' '" + stem +
                                ".svg' && zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + stem + ".png'";
    std::string decoded;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
            decoded.append(buffer, got);
        ::pclose(pipe);
    }
    // Both files are removed whether or not decoding worked, so a failed case leaves nothing
    // behind in the temp folder.
    std::filesystem::remove(stem + ".svg");
    std::filesystem::remove(stem + ".png");
    // zbarimg ends its output with a newline, and stripping it lets the text compare equal to the
    // URL.
    while (!decoded.empty() && decoded.back() == '\n')
        decoded.pop_back();
    return decoded;
}

TEST(QrCode, ReadsBackAsTheAddress) {
    // A short address, a percent-encoded path with a query, and a bracketed IPv6 one of over 300
    // characters, which needs a larger code version.
    const std::string urls[] = {
        "http://192.168.1.20:8000/",
        "http://my-pc.local:8080/Photos%202024/%C3%89t%C3%A9/?sort=time&order=asc",
        "http://[fe80::1:2:3:4]:65535/" + std::string(300, 'x') + "/",
    };
    for (const auto& url : urls) {
        const auto svg = scripts::qr_code_svg(url);
        ASSERT_TRUE(svg) << url;
        EXPECT_EQ(decode(*svg), url);
    }
}
#endif

} // namespace
