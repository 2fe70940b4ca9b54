// The nonce, the Content-Security-Policy of our pages, and which types get a character set.
#include "scripts/http/pages/page_security.h"
#include "scripts/http/protocol/text_charset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

using testing::HasSubstr;
using testing::Not;

// Each nonce must be 24 base64 characters ending in "==": 128 bits fill 22 data characters plus
// two padding characters, so the first character outside the base64 alphabet is the first '=' at
// index 22. The size is asserted first so that a short value stops the loop before the later
// checks read it.
TEST(Nonce, Base64Of128FreshBits) {
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        const std::string nonce = scripts::make_nonce();
        ASSERT_EQ(nonce.size(), 24U) << nonce;
        EXPECT_TRUE(nonce.ends_with("==")) << nonce;
        EXPECT_EQ(nonce.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
                  22U)
            << nonce;
        seen.insert(nonce);
    }
    // Every one of the 500 calls must give a different value, since the set holds each distinct
    // nonce once and a repeated one would leave it smaller.
    EXPECT_EQ(seen.size(), 500U);
}

TEST(ContentSecurityPolicy, AllowsOnlyWhatCarriesTheNonce) {
    std::map<std::string, std::string> directives;
    std::istringstream policy(scripts::content_security_policy("R4nd0m+/=="));
    // Splitting on ';' and dropping leading spaces turns "default-src 'none'; style-src ..." into
    // a name and a value, the value being everything after the first space, so "img-src 'self'
    // data:" keeps both of its sources.
    for (std::string directive; std::getline(policy, directive, ';');) {
        directive.erase(0, directive.find_first_not_of(' '));
        const auto space = directive.find(' ');
        directives[directive.substr(0, space)] = directive.substr(space + 1);
    }
    const std::map<std::string, std::string> expected = {
        {"default-src", "'none'"},
        {"style-src", "'nonce-R4nd0m+/=='"},
        {"script-src", "'nonce-R4nd0m+/=='"},
        {"img-src", "'self' data:"},
        {"media-src", "'self'"},
        {"base-uri", "'none'"},
        {"form-action", "'none'"},
        {"frame-ancestors", "'none'"},
    };
    // Comparing whole maps needs exactly these eight directives, so an extra directive fails as
    // surely as a changed source. The nonce must also appear verbatim inside both style-src and
    // script-src.
    EXPECT_EQ(directives, expected);
}

TEST(TextCharset, TextTypesAreUtf8) {
    struct Case {
        const char* type;
        const char* header;
    };
    // Types under text/ and the JSON, XML, JavaScript and SVG types gain "; charset=utf-8", with
    // the caller's case kept ("Text/Plain"). A type that already names a charset comes back as
    // given. Binary types, and a bare "+xml" with no main type, get nothing.
    const Case cases[] = {
        {"text/plain", "text/plain; charset=utf-8"},
        {"text/html", "text/html; charset=utf-8"},
        {"text/markdown", "text/markdown; charset=utf-8"},
        {"text/csv", "text/csv; charset=utf-8"},
        {"text/css", "text/css; charset=utf-8"},
        {"text/javascript", "text/javascript; charset=utf-8"},
        {"application/json", "application/json; charset=utf-8"},
        {"application/xml", "application/xml; charset=utf-8"},
        {"application/javascript", "application/javascript; charset=utf-8"},
        {"image/svg+xml", "image/svg+xml; charset=utf-8"},
        {"application/atom+xml", "application/atom+xml; charset=utf-8"},
        {"application/ld+json", "application/ld+json; charset=utf-8"},
        {"Text/Plain", "Text/Plain; charset=utf-8"},
        {"text/plain; charset=iso-8859-1", "text/plain; charset=iso-8859-1"},
        {"image/png", "image/png"},
        {"application/octet-stream", "application/octet-stream"},
        {"application/zip", "application/zip"},
        {"application/epub+zip", "application/epub+zip"},
        {"video/mp4", "video/mp4"},
        {"+xml", "+xml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scripts::content_type_with_charset(c.type), c.header) << c.type;
}

} // namespace
