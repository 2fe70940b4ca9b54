// The addresses a phone is offered: loopback names, the page's address through another address,
// the address shown to people, and this computer's network addresses as the system has them.
#include "scripts/http/pages/phone_addresses.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "scripts/datastore.h"

namespace {

TEST(LoopbackNames, OnlyNamesOfThisComputersLoopback) {
    struct Case {
        const char* host;
        bool is_loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.0.0.1:8000", true},
        {"127.1.2.3:80", true},
        {"localhost", true},
        {"LocalHost:8000", true},
        {"my.app.localhost:8000", true},
        {"[::1]:8000", true},
        {"[::1]", true},
        {"192.168.1.20:8000", false},
        {"128.0.0.1", false},
        {"localhost.example", false},
        {"notlocalhost", false},
        {"my-pc.local:8000", false},
        {"[fe80::1]:8000", false},
        {"", false},
        {"localhost:0x50", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scripts::is_loopback_host(c.host), c.is_loopback) << c.host;
}

TEST(PageUrlsThrough, EachAddressWithThePortThePageWasOpenedBy) {
    const std::vector<std::string> addresses = {"192.168.1.20", "10.0.0.5"};
    EXPECT_EQ(scripts::page_urls_through(addresses, "127.0.0.1:8000", "/a%20b/?sort=size"),
              (std::vector<std::string>{"http://192.168.1.20:8000/a%20b/?sort=size",
                                        "http://10.0.0.5:8000/a%20b/?sort=size"}));
    EXPECT_EQ(scripts::page_urls_through(addresses, "[::1]:1234", "/"),
              (std::vector<std::string>{"http://192.168.1.20:1234/", "http://10.0.0.5:1234/"}));
    EXPECT_EQ(scripts::page_urls_through(addresses, "localhost", "/"),
              (std::vector<std::string>{"http://192.168.1.20/", "http://10.0.0.5/"}));
    EXPECT_TRUE(scripts::page_urls_through({}, "localhost:8000", "/").empty());
}

TEST(ReadableUrl, DecodedWhereThatGivesTextOtherwiseAsSent) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"http://192.168.1.20:8000/%E6%9D%B1%E4%BA%AC/", "http://192.168.1.20:8000/東京/"},
        {"http://h/a%20b/Caf%C3%A9/?sort=size&order=asc", "http://h/a b/Café/?sort=size&order=asc"},
        {"http://h/100%25/", "http://h/100%/"},
        {"http://h/%FF%FE/", "http://h/%FF%FE/"}, // not UTF-8
        {"http://h/a%0Ab/", "http://h/a%0Ab/"},   // a control character
        {"http://h/%E6%9D/", "http://h/%E6%9D/"}, // a cut sequence
        {"http://h/%zz%4/", "http://h/%zz%4/"},   // not escapes at all
        {"http://h/%e6%9d%b1/", "http://h/東/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scripts::readable_url(c.url), c.shown) << c.url;
}

// The list comes from the system: whatever this machine has, it is IPv4 addresses and never a
// loopback, and asking again at once gives the same kept list.
TEST(NetworkAddresses, IPv4AndNeverLoopbackAndKeptBetweenAsks) {
    // The first read may come after the first ask has stopped waiting for it (WMI under load, on
    // Windows): asked again, within bounds, until it has come.
    auto first = scripts::network_ipv4_addresses();
    for (int ask = 0; ask < 50 && first.empty(); ++ask) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        first = scripts::network_ipv4_addresses();
    }
    for (const auto& address : first) {
        const auto number = scripts::parse_ipv4_address(address);
        ASSERT_TRUE(number) << address;
        EXPECT_NE(*number >> 24, 127U) << address;
    }
    EXPECT_EQ(scripts::network_ipv4_addresses(), first);
}

} // namespace
