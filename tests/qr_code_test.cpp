// The Host header check, the page address built from it, and the QR code, read back by a QR reader.
#include "scripts/http/qr_code.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

TEST(HostHeader, AcceptsHostsAndRefusesEverythingElse) {
    struct Case {
        const char* host;
        bool is_valid;
    };
    const Case cases[] = {
        {"localhost", true},
        {"localhost:8000", true},
        {"my-pc.local", true},
        {"Example.ORG:65535", true},
        {"192.168.1.20", true},
        {"192.168.1.20:1", true},
        {"[::1]", true},
        {"[::1]:8080", true},
        {"[fe80::1:2:3:4]", true},
        {"[2001:db8:0:0:0:0:0:1]", true},
        {"[::ffff:192.0.2.1]:80", true},
        {"a.b-c.d9", true},
        {"", false},
        {":8000", false},
        {"host:", false},
        {"host:0", false},
        {"host:65536", false},
        {"host:08000", false},
        {"host:+80", false},
        {"host:80:80", false},
        {"::1", false}, // IPv6 only in brackets
        {"[::1", false},
        {"[::1]x", false},
        {"[fe80::1%25eth0]", false}, // zone identifiers
        {"[1:2:3:4:5:6:7:8:9]", false},
        {"[1::2::3]", false},
        {"[:1]", false},
        {"[12345::]", false},
        {"[::1.2.3]", false},
        {"256.1.1.1", false},
        {"1.2.3", false}, // numeric, yet not a dotted quad
        {"010.0.0.1", false},
        {"-host", false},
        {"host-", false},
        {"a..b", false},
        {"host.", false},
        {"ho_st", false},
        {"user@host", false},
        {"host name", false},
        {"host\r\nX: y", false},
        {"<script>", false},
        {"h\"ost", false},
        {"caf\xC3\xA9.example", false}, // IDN names arrive as punycode
        {"host/path", false},
        {"a123456789012345678901234567890123456789012345678901234567890123.b", false}, // 64-char label
    };
    for (const auto& c : cases)
        EXPECT_EQ(scripts::is_valid_host_header(c.host), c.is_valid) << '"' << c.host << '"';
    EXPECT_FALSE(scripts::is_valid_host_header(std::string_view("host\0x", 6)));
    std::string long_name;
    for (int i = 0; i < 64; ++i)
        long_name += "abc.";
    EXPECT_FALSE(scripts::is_valid_host_header(long_name + "com")); // longer than 253
}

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
    EXPECT_EQ(scripts::qr_code_svg(""), std::nullopt);
    EXPECT_EQ(scripts::qr_code_svg(std::string_view("a\0b", 3)), std::nullopt);
    EXPECT_EQ(scripts::qr_code_svg(std::string(4000, 'a')), std::nullopt); // past the largest code
}

#if !defined(_WIN32)
// Draws the SVG as a PNG with librsvg and reads it with zbar, as a phone's camera would.
std::string decode(const std::string& svg) {
    const auto folder = std::filesystem::temp_directory_path();
    const auto stem = (folder / ("porvane-qr-" + std::to_string(::getpid()))).string();
    std::ofstream(stem + ".svg") << svg;
    const std::string command = "rsvg-convert -w 330 -b white -o '" + stem + ".png' '" + stem +
                                ".svg' && zbarimg --quiet --raw -Sdisable -Sqrcode.enable '" + stem + ".png'";
    std::string decoded;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
            decoded.append(buffer, got);
        ::pclose(pipe);
    }
    std::filesystem::remove(stem + ".svg");
    std::filesystem::remove(stem + ".png");
    while (!decoded.empty() && decoded.back() == '\n')
        decoded.pop_back();
    return decoded;
}

TEST(QrCode, ReadsBackAsTheAddress) {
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
