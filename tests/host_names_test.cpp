// The host a request names: its syntax, and whether it is this computer.
#include "scripts/http/protocol/host_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Syntax alone: a name, a dotted quad or a bracketed IPv6 address, with an optional port from 1 to
// 65535 written without a sign or a leading zero, so host:0, host:65536 and host:08000 are all
// refused.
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
    // The length 6 keeps the NUL and the x inside the view, which reading it as a C string would
    // cut off after host.
    EXPECT_FALSE(scripts::is_valid_host_header(std::string_view("host\0x", 6)));
    std::string long_name;
    // Sixty-four labels of abc plus com make 64 × 4 + 3 = 259 characters with every label valid,
    // so only the limit of 253 on the whole name can refuse it.
    for (int i = 0; i < 64; ++i)
        long_name += "abc.";
    EXPECT_FALSE(scripts::is_valid_host_header(long_name + "com")); // longer than 253
}

// A page on another site can point its own name at this computer: only names that this computer
// goes by on a local network are answered.
TEST(ThisComputer, LocalNamesAndAddressesOnly) {
    // The computer's own names, as the caller passes them; a match ignores case and a final dot,
    // yet corp.example, a mere suffix of one of them, does not count.
    const std::vector<std::string> own = {"ann-laptop", "ann-laptop.corp.example"};
    struct Case {
        const char* host;
        bool is_this_computer;
    };
    // Any literal address counts, as do localhost and names under it, single labels, names under
    // the local suffixes and the own names, each with a valid port or none; a local word anywhere
    // but at the end, as in localhost.attacker.example, does not.
    const Case cases[] = {
        {"192.168.1.20:8000", true},
        {"127.0.0.1", true},
        {"10.1.2.3:80", true}, // any address: a rebinding page cannot name one
        {"[::1]:8000", true},
        {"[fe80::1]", true},
        {"localhost:8000", true},
        {"LOCALHOST", true},
        {"localhost.:8000", true},
        {"app.localhost", true},
        {"ann-laptop", true},
        {"printer", true},
        {"ann-laptop.local:8000", true},
        {"nas.lan", true},
        {"nas.home", true},
        {"nas.home.arpa", true},
        {"box.internal", true},
        {"box.localdomain", true},
        {"Ann-Laptop.Corp.Example:8000", true},
        {"ann-laptop.corp.example.", true},
        {"attacker.example.com:8000", false},
        {"attacker.example.com.", false},
        {"localhost.attacker.example", false},
        {"ann-laptop.attacker.example", false},
        {"corp.example", false},
        {"evil-local", true}, // one label: only a local network resolves it
        {"evillocal.com", false},
        {"x.home.arpa.attacker.example", false},
        {"", false},
        {"a b", false},
        {"user@localhost", false},
        {"evil\"><script>x", false},
        {"localhost:0", false},
        {"1.2.3", false},
    };
    // The host goes in with its port, and localhost:0 being refused shows that is_this_computer
    // checks the port as well.
    for (const auto& c : cases)
        EXPECT_EQ(scripts::is_this_computer(c.host, own), c.is_this_computer) << '"' << c.host << '"';
}

// request_host weighs the Host header against an absolute-form target: no host at all counts as
// this computer, two Host headers are ambiguous even when alike, and when both give a host, either
// one naming another site makes the answer elsewhere.
TEST(ThisComputer, TheHostOfEveryPlaceARequestNamesOne) {
    const std::vector<std::string> own = {"ann-laptop"};
    struct Case {
        const char* name;
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        scripts::RequestHost expected;
    };
    using scripts::RequestHost;
    const Case cases[] = {
        {"no host at all (HTTP/1.0)", "/", {}, RequestHost::this_computer},
        {"a local host", "/", {{"Host", "192.168.1.20:8000"}}, RequestHost::this_computer},
        {"a host of any case", "/", {{"hOST", "attacker.example"}}, RequestHost::elsewhere},
        {"another site", "/", {{"Host", "attacker.example.com:8000"}}, RequestHost::elsewhere},
        {"two hosts", "/", {{"Host", "localhost"}, {"Host", "localhost"}}, RequestHost::ambiguous},
        {"absolute form, local", "http://localhost:8000/a", {}, RequestHost::this_computer},
        {"absolute form, another site", "http://attacker.example/a", {}, RequestHost::elsewhere},
        {"absolute form, HTTPS, query", "HTTPS://attacker.example?x", {}, RequestHost::elsewhere},
        {"absolute form elsewhere, local Host",
         "http://attacker.example/",
         {{"Host", "localhost"}},
         RequestHost::elsewhere},
        {"absolute form local, Host elsewhere",
         "http://localhost/",
         {{"Host", "attacker.example"}},
         RequestHost::elsewhere},
        {"absolute form with user information",
         "http://localhost@attacker.example/",
         {},
         RequestHost::elsewhere},
    };
    // Only the target and the headers are set; the method and the rest keep their defaults.
    for (const auto& c : cases) {
        scripts::RequestHead head;
        head.target = c.target;
        head.headers = c.headers;
        EXPECT_EQ(scripts::request_host(head, own), c.expected) << c.name;
    }
}

} // namespace
