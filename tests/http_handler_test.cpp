// The request handler over loopback: path safety, listings, redirects, methods, errors, limits
// and the log lines it reports on "Server Status".
#include "scripts/http/handler.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/tcp.h> // the system's own tcp_info, which counts the packets taken in
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "gunzip.h"
#include "http_test_support.h"
#include "page_test_support.h"
#include "scripts/http/pages/listing.h"
#include "scripts/http/pages/phone_addresses.h"
#include "scripts/http/protocol/conditional.h"
#include "scripts/http/protocol/dates.h"
#include "scripts/http/protocol/host_names.h"
#include "scripts/http/protocol/response.h"

namespace {

using test_support::links_in;

namespace fs = std::filesystem;
using test_support::get;
using test_support::Response;

// A served folder with a secret file and a look-alike sibling folder beside it; the working
// directory is the served folder, and a server answers on 127.0.0.1 with a port of its choice.
class Handler : public test_support::ServedFolderTest {
  protected:
    void SetUp() override {
        scratch.write("secret.txt", "SECRET");
        scratch.write("served-evil/loot.txt", "LOOT");
        ServedFolderTest::SetUp();
    }

    fs::path write(const fs::path& relative, const std::string& content) const {
        return scratch.write(fs::path("served") / relative, content);
    }
};

// The links of a listing's entries, as a mirroring client that leaves out links with a query and
// links up the tree sees them.
std::vector<std::string> entry_links(const std::string& page) {
    std::vector<std::string> entries;
    for (auto& link : links_in(page))
        if (!link.starts_with("?") && !link.starts_with("../") && link != "./")
            entries.push_back(std::move(link));
    return entries;
}

TEST_F(Handler, NeverServesAnythingFromOutsideTheFolder) {
    write("sub/inside.txt", "INSIDE");
    fs::create_symlink("../secret.txt", served / "out_file");
    fs::create_symlink("../served-evil", served / "out_folder");
    start();
    const std::vector<std::string> targets = {
        "/../secret.txt",
        "/..%2fsecret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.txt",
        "/%252e%252e/secret.txt",
        "/%252e%252e%252fsecret.txt",
        "/%c0%ae%c0%ae/secret.txt",
        "/%c0%ae%c0%ae%c0%afsecret.txt",
        "/%e0%80%ae%e0%80%ae/secret.txt",
        "/..\\secret.txt",
        "/..%5csecret.txt",
        "/sub/../../secret.txt",
        "/sub/%2e%2e/%2e%2e/secret.txt",
        "//../secret.txt",
        "/./../secret.txt",
        "/../served-evil/loot.txt",
        "/%2e%2e/served-evil/loot.txt",
        "/out_file",
        "/out_folder/loot.txt",
        "/secret.txt%00",
        "/../secret.txt%00.html",
        "http://localhost/../secret.txt",
        "*",
        "secret.txt",
        "../secret.txt",
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        const Response response = get(port, target);
        ASSERT_TRUE(response.has_head);
        EXPECT_TRUE(response.code == 400 || response.code == 404) << response.code;
        EXPECT_EQ(response.body.find("SECRET"), std::string::npos);
        EXPECT_EQ(response.body.find("LOOT"), std::string::npos);
    }
    const Response round_about = get(port, "/sub/%2e%2e/sub/inside.txt");
    EXPECT_EQ(round_about.code, 301);
    EXPECT_EQ(round_about.headers.at("location"), "/sub/inside.txt");
    EXPECT_EQ(get(port, "/sub/inside.txt").body, "INSIDE");
}

TEST_F(Handler, HiddenEntriesAreMissingAndUnlistedHoweverAsked) {
    write(".env", "HIDDEN");
    write(".ssh/id_rsa", "HIDDEN");
    write("sub/.secret.txt", "HIDDEN");
    write("sub/seen.txt", "SEEN");
    fs::create_symlink(".ssh", served / "keys");
    fs::create_symlink("../.env", served / "sub" / "env_link");
    start();
    const std::vector<std::string> targets = {
        "/.env",
        "/%2eenv",
        "/%2Eenv/",
        "/.ssh",
        "/.ssh/",
        "/.ssh/id_rsa",
        "/%2essh/id_rsa",
        "/sub/.secret.txt",
        "/sub/%2esecret.txt",
        "/keys/id_rsa",
        "/keys/",
        "/sub/env_link",
        "/sub/./.secret.txt",
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        const Response response = get(port, target);
        EXPECT_TRUE(response.code == 404 || response.code == 301) << response.code;
        if (response.code == 301) { // the canonical form is missing too
            EXPECT_EQ(get(port, response.headers.at("location")).code, 404);
        }
        EXPECT_EQ(response.body.find("HIDDEN"), std::string::npos);
    }
    EXPECT_EQ(entry_links(get(port, "/").body), (std::vector<std::string>{"sub/"}));
    EXPECT_EQ(entry_links(get(port, "/sub/").body), (std::vector<std::string>{"seen.txt"}));
}

// A name inside the folder swapped, with atomic renames, between a file and a link to a file beside
// the folder, and a folder swapped with a link to /etc, while both are requested: no answer may
// carry the outside file or list /etc.
TEST_F(Handler, LinksSwappedInWhileRequestedNeverLeadOutside) {
    write("name", "INSIDE");
    write("dir/inner.txt", "INNER");
    const fs::path staging = scratch.folder("staging");
    fs::create_symlink("../secret.txt", staging / "name");
    fs::create_symlink("/etc", staging / "dir");
    start();
    std::atomic<bool> is_done{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!is_done && std::chrono::steady_clock::now() < deadline) {
            for (const char* name : {"name", "dir"}) {
                const auto in_folder = served / name;
                const auto staged = staging / name;
                ASSERT_EQ(renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, in_folder.c_str(), RENAME_EXCHANGE),
                          0);
            }
            ++swaps;
        }
    });
    constexpr int rounds = 1500;
    int inside = 0;
    int leaks = 0;
    for (int round = 0; round < rounds; ++round) {
        const Response file = get(port, "/name");
        const Response folder = get(port, "/dir/");
        leaks += file.body.find("SECRET") != std::string::npos ? 1 : 0;
        leaks += folder.body.find("passwd") != std::string::npos ? 1 : 0;
        inside += file.body == "INSIDE" ? 1 : 0;
    }
    is_done = true;
    swapper.join();
    EXPECT_EQ(leaks, 0);
    EXPECT_GT(inside, 0);  // the inside file was there to be served
    EXPECT_GT(swaps, 100); // and the names really changed under the requests
}

TEST_F(Handler, ListingEscapesNamesAndEveryLinkFetchesItsOwnFile) {
    const std::vector<std::string> names = {
        "<img src=x onerror=alert(1)>.png",
        "double\"quote.txt",
        "single'quote.txt",
        "hash#.txt",
        "percent%41.txt",
        "question?.txt",
        "with space.txt",
        "colon:name.txt",
        "amp&lt;.txt",
        "\xE4\xB8\xAD\xE6\x96\x87.txt", // CJK
        "\xF0\x9F\x98\x80 emoji.txt",   // emoji
        "UPPER.txt",
    };
    std::set<std::string> contents;
    for (const auto& name : names) {
        write(name, "content of " + name);
        contents.insert("content of " + name);
    }
    write("folder \"x\"/inner.txt", "INNER");
    start();

    const Response listing = get(port, "/");
    ASSERT_EQ(listing.code, 200);
    EXPECT_EQ(listing.headers.at("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(listing.body.find("<img"), std::string::npos);
    EXPECT_NE(listing.body.find("&lt;img src=x onerror=alert(1)&gt;.png"), std::string::npos);
    EXPECT_NE(listing.body.find("double&quot;quote.txt"), std::string::npos);
    EXPECT_NE(listing.body.find("single&#39;quote.txt"), std::string::npos);
    EXPECT_NE(listing.body.find("amp&amp;lt;.txt"), std::string::npos);
    EXPECT_NE(listing.body.find(">folder &quot;x&quot;</span>"), std::string::npos);

    std::set<std::string> fetched;
    bool is_folder_linked = false;
    for (const auto& link : entry_links(listing.body)) {
        SCOPED_TRACE(link);
        ASSERT_EQ(link.find_first_of("\"'<>#?: "), std::string::npos);
        const Response entry = get(port, "/" + link);
        EXPECT_EQ(entry.code, 200);
        if (link == "folder%20%22x%22/") {
            is_folder_linked = true;
            EXPECT_EQ(entry_links(entry.body), (std::vector<std::string>{"inner.txt"}));
        } else {
            fetched.insert(entry.body);
        }
    }
    EXPECT_TRUE(is_folder_linked);
    EXPECT_EQ(fetched, contents);
}

TEST_F(Handler, FolderWithoutSlashRedirectsToItsSlashFormOnThisHost) {
    scratch.folder("served/sub");
    scratch.folder("served/evil");
    start();

    const Response plain = get(port, "/sub?x=1&y=%20");
    EXPECT_EQ(plain.code, 301);
    EXPECT_EQ(plain.headers.at("location"), "/sub/?x=1&y=%20");

    struct Case {
        std::string target;
        int code;
        std::string location;
    };
    const std::vector<Case> cases = {
        {"//evil", 301, "/evil/"},
        {"///evil", 301, "/evil/"},
        {"//evil/", 301, "/evil/"},
        {"/\\evil", 404, ""},
        {"/%5Cevil", 404, ""},
        {"/%2F%2Fevil", 404, ""},
        {"/%2f%2fevil", 404, ""},
        {"/.//evil", 301, "/evil/"},
        {"//evil?//x", 301, "/evil/?//x"},
        {"http://localhost//evil", 301, "/evil/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Response response = get(port, c.target);
        EXPECT_EQ(response.code, c.code);
        if (c.location.empty()) {
            EXPECT_EQ(response.headers.count("location"), 0u);
        } else {
            EXPECT_EQ(response.headers.at("location"), c.location);
        }
    }

    // Encoded line ends stay encoded: they never start a header of their own.
    const Response injected = get(port, "/sub?a%0d%0aSet-Cookie:%20x=1");
    EXPECT_EQ(injected.code, 301);
    EXPECT_EQ(injected.headers.at("location"), "/sub/?a%0d%0aSet-Cookie:%20x=1");
    EXPECT_EQ(injected.headers.count("set-cookie"), 0u);
    const Response raw_cr = test_support::parse_response(
        test_support::round_trip(port, "GET /sub?a\rSet-Cookie:x=1 HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(raw_cr.code, 400);
    EXPECT_EQ(raw_cr.headers.count("set-cookie"), 0u);
}

TEST_F(Handler, ServesFilesWithTheirTypeAndLengthAndIndexPages) {
    struct Case {
        std::string name, type;
    };
    // Text in UTF-8, so that a browser never guesses another character set.
    const std::vector<Case> cases = {
        {"a.html", "text/html; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},
        {"a.js", "text/javascript; charset=utf-8"},
        {"a.json", "application/json; charset=utf-8"},
        {"a.txt", "text/plain; charset=utf-8"},
        {"a.md", "text/markdown; charset=utf-8"},
        {"a.csv", "text/csv; charset=utf-8"},
        {"a.xml", "application/xml; charset=utf-8"},
        {"a.svg", "image/svg+xml; charset=utf-8"},
        {"a.wasm", "application/wasm"},
        {"a.mp4", "video/mp4"},
        {"PHOTO.JPG", "image/jpeg"},
        {"a.tar.gz", "application/gzip"},
        {"a.js.br", "application/octet-stream"},
        {"a.unknown", "application/octet-stream"},
        {"no_extension", "application/octet-stream"},
    };
    for (const auto& c : cases)
        write(c.name, "body of " + c.name);
    write("site/index.html", "SITE INDEX");
    write("site/index.htm", "not this one");
    write("old/index.htm", "OLD INDEX");
    start();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Response response = get(port, "/" + c.name);
        EXPECT_EQ(response.code, 200);
        EXPECT_EQ(response.headers.at("content-type"), c.type);
        EXPECT_EQ(response.headers.at("content-length"), std::to_string(response.body.size()));
        EXPECT_EQ(response.body, "body of " + c.name);
        EXPECT_EQ(response.headers.count("content-encoding"), 0u);
    }
    EXPECT_EQ(get(port, "/site/").body, "SITE INDEX");
    EXPECT_EQ(get(port, "/old/").body, "OLD INDEX");
    EXPECT_EQ(get(port, "/a.txt/").code, 404);
}

// Small files go out with their head in one send, larger ones from the disk after it: both whole,
// on either side of the limit between them, and their last bytes as a range.
TEST_F(Handler, FilesOfEverySizeArriveWhole) {
    const auto content_of = [](std::size_t size) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>((i * 131) ^ (i >> 11));
        return content;
    };
    const std::vector<std::size_t> sizes = {1, 16 * 1024 - 1, 16 * 1024, 16 * 1024 + 1, 6 * 1024 * 1024 + 17};
    for (const std::size_t size : sizes)
        write("file" + std::to_string(size) + ".bin", content_of(size));
    start();
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string name = "/file" + std::to_string(size) + ".bin";
        const Response response = get(port, name);
        EXPECT_EQ(response.code, 200);
        EXPECT_EQ(response.headers.at("content-length"), std::to_string(size));
        EXPECT_TRUE(response.body == content_of(size));
        const Response tail = test_support::get_with(port, name, {{"Range", "bytes=-1000"}});
        EXPECT_TRUE(tail.body == content_of(size).substr(size > 1000 ? size - 1000 : 0));
    }
}

// A small answer is one packet that also acknowledges the request and ends the connection: the
// client's system then takes in the handshake's reply and that one packet, nothing more. A slow
// moment may let the server's delayed acknowledgement go out first, so a few tries are allowed;
// a server that acknowledges every request by a packet of its own never gets there.
TEST_F(Handler, SmallAnswerArrivesAsOnePacketWithTheAcknowledgementAndTheEnd) {
    write("small.bin", std::string(1024, 'x'));
    start();
    std::vector<unsigned> packets_in;
    for (int attempt = 0; attempt < 5 && (packets_in.empty() || packets_in.back() != 2); ++attempt) {
        const int client = test_support::connect_loopback(port);
        const std::string request = "GET /small.bin HTTP/1.0\r\n\r\n";
        ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        const std::string received = test_support::receive_until_closed(client);
        tcp_info info{};
        socklen_t size = sizeof info;
        ASSERT_EQ(getsockopt(client, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
        close(client);
        EXPECT_EQ(test_support::parse_response(received).body, std::string(1024, 'x'));
        packets_in.push_back(info.tcpi_segs_in);
    }
    EXPECT_EQ(packets_in.back(), 2u) << ::testing::PrintToString(packets_in);
}

// The same delay must not stall a request that comes in pieces from a client whose system holds
// back each small piece until the last one is acknowledged, as most do by default: the delayed
// acknowledgement would cost it the system's delay, 40 ms at the least, before its answer.
TEST_F(Handler, RequestInPiecesIsAnsweredWithoutWaitingForTheDelayedAcknowledgement) {
    write("small.bin", "small");
    start();
    std::vector<double> waits_ms;
    for (int attempt = 0; attempt < 3 && (waits_ms.empty() || waits_ms.back() >= 20); ++attempt) {
        const int client = test_support::connect_loopback(port);
        const auto before = std::chrono::steady_clock::now();
        for (const std::string piece : {"GET /small.bin HTTP/1.0\r\n", "Host: a\r\n", "\r\n"})
            ASSERT_EQ(send(client, piece.data(), piece.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(piece.size()));
        const Response response = test_support::parse_response(test_support::read_to_end(client));
        waits_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
        EXPECT_EQ(response.body, "small");
    }
    EXPECT_LT(waits_ms.back(), 20) << ::testing::PrintToString(waits_ms);
}

TEST_F(Handler, HeadSendsTheHeadersOfGetWithoutBody) {
    write("a.txt", "twelve bytes");
    start();
    for (const std::string target : {"/a.txt", "/", "/missing"}) {
        SCOPED_TRACE(target);
        const Response with_get = get(port, target);
        const Response with_head = get(port, target, "HEAD");
        EXPECT_EQ(with_head.code, with_get.code);
        EXPECT_EQ(with_head.headers.at("content-type"), with_get.headers.at("content-type"));
        // A listing is written while it is sent, so its length is never announced.
        EXPECT_EQ(with_head.headers.count("content-length"), with_get.headers.count("content-length"));
        if (with_get.headers.count("content-length") != 0) {
            EXPECT_EQ(with_head.headers.at("content-length"), std::to_string(with_get.body.size()));
        }
        EXPECT_TRUE(with_head.body.empty());
    }
}

TEST_F(Handler, OtherMethodsGet501AndErrorsAreLoggedBeforeTheResponse) {
    start();
    const auto raw = test_support::round_trip(port, "POST /x HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(test_support::parse_response(raw).code, 501);
    EXPECT_EQ(get(port, "/missing.txt").code, 404);

    const auto lines = recorder.log_lines();
    ASSERT_EQ(lines.size(), 4u);
    const std::string prefix =
        R"(^127\.0\.0\.1 - - \[\d\d/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/\d{4} \d\d:\d\d:\d\d\] )";
    EXPECT_TRUE(std::regex_match(lines[0],
                                 std::regex(prefix + R"(code 501, message Unsupported method \('POST'\)$)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(prefix + R"("POST /x HTTP/1\.0" 501 -$)"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(prefix + R"(code 404, message File not found$)")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(prefix + R"("GET /missing\.txt HTTP/1\.1" 404 -$)")))
        << lines[3];
    for (const auto& status : recorder.statuses())
        EXPECT_EQ(status.size(), 1u);
}

TEST_F(Handler, ControlCharactersOfTheRequestLineAreEscapedInTheLog) {
    start();
    test_support::round_trip(port, "GET /\x1b[31mred\x7f\x85\xE9 HTTP/1.0\r\n\r\n");
    const auto lines = recorder.log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\"GET /\\x1b[31mred\\x7f\\x85\xC3\xA9 HTTP/1.0\" 400 -"), std::string::npos)
        << lines[1];
    for (const auto& line : lines)
        for (const char c : line)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20);
}

TEST_F(Handler, SymbolicLinksAreFollowedOnlyInsideTheFolder) {
    write("sub/a.txt", "A");
    fs::create_symlink("sub/a.txt", served / "in_link.txt");
    fs::create_symlink("sub", served / "in_folder");
    fs::create_symlink("../secret.txt", served / "out_link.txt");
    fs::create_symlink("../served-evil", served / "out_folder");
    fs::create_symlink("nowhere", served / "dangling");
    start();
    EXPECT_EQ(get(port, "/in_link.txt").body, "A");
    EXPECT_EQ(get(port, "/in_folder/a.txt").body, "A");
    EXPECT_EQ(get(port, "/out_link.txt").code, 404);
    EXPECT_EQ(get(port, "/out_folder/").code, 404);
    EXPECT_EQ(entry_links(get(port, "/").body),
              (std::vector<std::string>{"in_folder/", "sub/", "in_link.txt"}));
    // The type of what a link leads to comes from the name it leads to.
    write("photo.jpg", "JPEG");
    fs::create_symlink("photo.jpg", served / "photo_link");
    EXPECT_EQ(get(port, "/photo_link").headers.at("content-type"), "image/jpeg");
}

TEST_F(Handler, WhatCannotBeReadIsForbidden) {
    ASSERT_EQ(mkfifo((served / "pipe").c_str(), 0644), 0);
    const auto locked = write("locked.txt", "locked");
    fs::permissions(locked, fs::perms::none);
    start();
    // Opening a pipe would block the connection thread until a writer came.
    EXPECT_EQ(get(port, "/pipe").code, 403);
    if (geteuid() != 0) { // permissions do not hold the superuser back
        EXPECT_EQ(get(port, "/locked.txt").code, 403);
    }
}

TEST_F(Handler, ServesTheFolderThatWasTheWorkingDirectoryWhenItOpened) {
    write("where.txt", "first");
    scratch.write("other/where.txt", "second");
    start();
    EXPECT_EQ(get(port, "/where.txt").body, "first");
    // Held open: a later change of the working directory does not move it.
    fs::current_path(scratch.path() / "other");
    EXPECT_EQ(get(port, "/where.txt").body, "first");
    // Moved away, it is no longer what the person chose to share (AServedFolderThatIsGoneIsSaidToBeGone).
    fs::rename(served, scratch.path() / "renamed");
    EXPECT_EQ(get(port, "/where.txt").code, 410);
}

TEST_F(Handler, LimitsAndTimeOutsEndSlowOrOversizedRequests) {
    scripts::HttpSettings settings;
    settings.request_head_deadline = std::chrono::milliseconds(300);
    settings.max_request_line_bytes = 100;
    start(settings);

    EXPECT_EQ(get(port, "/" + std::string(200, 'a')).code, 414);

    // Says nothing (a browser's spare connection): closed once the deadline has passed, without
    // an answer and without a log line. Says half a request: that is an error, answered 408.
    const auto lines_before = recorder.log_lines().size();
    const auto silent_start = std::chrono::steady_clock::now();
    EXPECT_EQ(test_support::round_trip(port, ""), "");
    EXPECT_LT(std::chrono::steady_clock::now() - silent_start, std::chrono::seconds(5));
    EXPECT_EQ(recorder.log_lines().size(), lines_before);
    EXPECT_EQ(test_support::parse_response(test_support::round_trip(port, "GET / HT")).code, 408);
    ASSERT_TRUE(recorder.wait_for(scripts::StatusKind::log, lines_before + 2));
    const auto lines = recorder.log_lines();
    EXPECT_TRUE(lines[lines_before].ends_with("] code 408, message Request timed out"))
        << lines[lines_before];
    EXPECT_TRUE(lines[lines_before + 1].ends_with("] \"GET / HT\" 408 -")) << lines[lines_before + 1];

    // Trickles its head a byte at a time: the total deadline still ends it.
    const std::string head = "GET / HTTP/1.0\r\nX-Slow: " + std::string(100, 'z') + "\r\n\r\n";
    const int handle = test_support::connect_loopback(port);
    const auto trickle_start = std::chrono::steady_clock::now();
    for (const char c : head) {
        // One byte per 20 ms, until the answer starts to arrive.
        pollfd readable{handle, POLLIN, 0};
        if (poll(&readable, 1, 20) != 0 || send(handle, &c, 1, MSG_NOSIGNAL) != 1)
            break;
    }
    const std::string received = test_support::read_to_end(handle);
    EXPECT_EQ(test_support::parse_response(received).code, 408);
    EXPECT_LT(std::chrono::steady_clock::now() - trickle_start, std::chrono::seconds(10));
}

TEST_F(Handler, RangeRequestsOnTheWire) {
    write("ten.txt", "0123456789");
    write("empty.txt", "");
    start();
    struct Case {
        std::string target, range;
        int code;
        std::string content_range, body;
    };
    const std::vector<Case> cases = {
        {"/ten.txt", "", 200, "", "0123456789"},
        {"/ten.txt", "bytes=2-5", 206, "bytes 2-5/10", "2345"},
        {"/ten.txt", "bytes=5-", 206, "bytes 5-9/10", "56789"},
        {"/ten.txt", "bytes=-3", 206, "bytes 7-9/10", "789"},
        {"/ten.txt", "bytes=8-100", 206, "bytes 8-9/10", "89"},
        {"/ten.txt", "bytes=0-1,4-5", 200, "", "0123456789"},
        {"/ten.txt", "bytes=4-3", 200, "", "0123456789"},
        {"/ten.txt", "bytes=x", 200, "", "0123456789"},
        {"/ten.txt", "bytes=10-", 416, "bytes */10", ""},
        {"/empty.txt", "bytes=0-", 200, "", ""},
        {"/empty.txt", "bytes=-5", 200, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + c.range);
        const Response response = test_support::get_with(
            port, c.target,
            c.range.empty() ? test_support::HeaderList{} : test_support::HeaderList{{"Range", c.range}});
        EXPECT_EQ(response.code, c.code);
        EXPECT_EQ(response.headers.count("content-range"), c.content_range.empty() ? 0u : 1u);
        if (!c.content_range.empty()) {
            EXPECT_EQ(response.headers.at("content-range"), c.content_range);
        }
        EXPECT_EQ(response.headers.at("accept-ranges"), "bytes");
        EXPECT_EQ(response.headers.at("content-length"), std::to_string(response.body.size()));
        if (c.code != 416) {
            EXPECT_EQ(response.body, c.body);
        } else {
            EXPECT_EQ(response.headers.at("content-type"), "text/html; charset=utf-8");
        }
    }
    const Response head = test_support::get_with(port, "/ten.txt", {{"Range", "bytes=2-5"}}, "HEAD");
    EXPECT_EQ(head.code, 206);
    EXPECT_EQ(head.headers.at("content-length"), "4");
    EXPECT_EQ(head.headers.at("content-range"), "bytes 2-5/10");
    EXPECT_TRUE(head.body.empty());

    // An unsatisfiable range is an error: its event comes before the response line.
    const auto lines = recorder.log_lines();
    const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.ends_with("] code 416, message Requested range not satisfiable");
    });
    ASSERT_NE(error, lines.end());
    ASSERT_NE(error + 1, lines.end());
    EXPECT_TRUE(error[1].ends_with("] \"GET /ten.txt HTTP/1.1\" 416 -")) << error[1];
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.ends_with(" 206 -"); }),
              5);
}

TEST_F(Handler, ValidatorsAndConditionalRequests) {
    const auto path = write("page.txt", "version one");
    // Edited an hour ago: its date tells this version from any other.
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    write("folder/x.txt", "x");
    start();
    const Response first = get(port, "/page.txt");
    ASSERT_EQ(first.code, 200);
    const std::string etag = first.headers.at("etag");
    const std::string modified = first.headers.at("last-modified");
    EXPECT_EQ(first.headers.at("cache-control"), "no-cache");
    const auto on_disk = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    EXPECT_EQ(scripts::parse_http_date(modified),
              std::chrono::duration_cast<std::chrono::seconds>(on_disk.time_since_epoch()).count());
    EXPECT_EQ(get(port, "/folder/").headers.at("cache-control"), "no-cache");

    const std::string hour_before = scripts::http_date(*scripts::parse_http_date(modified) - 3600);
    struct Case {
        std::string name;
        test_support::HeaderList headers;
        int code;
    };
    const std::vector<Case> cases = {
        {"same tag", {{"If-None-Match", etag}}, 304},
        {"same tag, weak", {{"If-None-Match", "W/" + etag}}, 304},
        {"other tag", {{"If-None-Match", "\"other\""}}, 200},
        {"since its date", {{"If-Modified-Since", modified}}, 304},
        {"since an hour before", {{"If-Modified-Since", hour_before}}, 200},
        {"other tag, same date", {{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string method : {"GET", "HEAD"}) {
            const Response response = test_support::get_with(port, "/page.txt", c.headers, method);
            EXPECT_EQ(response.code, c.code);
            EXPECT_EQ(response.headers.at("etag"), etag);
            if (c.code == 304) {
                EXPECT_TRUE(response.body.empty());
                EXPECT_EQ(response.headers.count("content-length"), 0u);
                EXPECT_EQ(response.headers.at("cache-control"), "no-cache");
            }
        }
    }

    // An edit within the same second still changes the tag: the browser's copy is not shown again.
    const auto old_time = fs::last_write_time(path);
    std::ofstream(path, std::ios::trunc) << "version two";
    fs::last_write_time(path, old_time + std::chrono::milliseconds(1));
    const Response edited = test_support::get_with(port, "/page.txt", {{"If-None-Match", etag}});
    EXPECT_EQ(edited.code, 200);
    EXPECT_EQ(edited.body, "version two");
    const std::string new_etag = edited.headers.at("etag");
    EXPECT_NE(new_etag, etag);
    // A range for the old copy would splice two versions: the whole new file comes instead.
    EXPECT_EQ(test_support::get_with(port, "/page.txt", {{"Range", "bytes=0-6"}, {"If-Range", etag}}).body,
              "version two");
    const Response part =
        test_support::get_with(port, "/page.txt", {{"Range", "bytes=8-"}, {"If-Range", new_etag}});
    EXPECT_EQ(part.code, 206);
    EXPECT_EQ(part.body, "two");
}

TEST_F(Handler, FilesLargerThanFourGibibytes) {
    const std::uint64_t size = (5ULL << 30) + 123;
    const std::string tail = "END-OF-THE-FILE!";
    const auto path = served / "huge.bin";
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size - tail.size()); // sparse: no disk space taken
    std::ofstream(path, std::ios::binary | std::ios::app) << tail;
    ASSERT_EQ(fs::file_size(path), size);
    start();

    const Response head = get(port, "/huge.bin", "HEAD");
    EXPECT_EQ(head.code, 200);
    EXPECT_EQ(head.headers.at("content-length"), std::to_string(size));
    const Response end = test_support::get_with(port, "/huge.bin", {{"Range", "bytes=-16"}});
    EXPECT_EQ(end.code, 206);
    EXPECT_EQ(end.headers.at("content-range"), "bytes " + std::to_string(size - 16) + "-" +
                                                   std::to_string(size - 1) + "/" + std::to_string(size));
    EXPECT_EQ(end.body, tail);
    const Response across = test_support::get_with(
        port, "/huge.bin",
        {{"Range", "bytes=" + std::to_string(size - 20) + "-" + std::to_string(size - 13)}});
    EXPECT_EQ(across.body, std::string(4, '\0') + "END-");
    EXPECT_NE(get(port, "/").body.find(">5.0 GiB<"), std::string::npos);
}

TEST_F(Handler, ListingPutsFoldersFirstInNaturalOrderWithSizesAndTimes) {
    for (const std::string folder : {"b10", "B2", "a"})
        scratch.folder(fs::path("served") / folder);
    write("file10.txt", std::string(1536, 'x'));
    write("File2.txt", "12345");
    write("file1.txt", "");
    write("a.txt", "");
    write("Zeta", "");
    write("a/inner.txt", "");
    constexpr std::int64_t june_15_2021 = 1623760496; // 2021-06-15T12:34:56Z
    fs::last_write_time(served / "file10.txt", std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                                                   std::chrono::seconds(june_15_2021))));
    start();

    const Response root = get(port, "/");
    ASSERT_EQ(root.code, 200);
    EXPECT_EQ(entry_links(root.body), (std::vector<std::string>{"a/", "B2/", "b10/", "a.txt", "file1.txt",
                                                                "File2.txt", "file10.txt", "Zeta"}));
    EXPECT_NE(root.body.find("<meta name=\"viewport\""), std::string::npos);
    const auto row_of = [&](const std::string& name) {
        const auto start_at = root.body.find("href=\"" + name + "\"");
        return root.body.substr(start_at, root.body.find("</a>", start_at) - start_at);
    };
    EXPECT_NE(row_of("file10.txt").find(">1.5 KiB<"), std::string::npos);
    EXPECT_NE(row_of("file10.txt").find("datetime=\"2021-06-15T12:34:56Z\""), std::string::npos);
    EXPECT_NE(row_of("File2.txt").find(">5 B<"), std::string::npos);
    EXPECT_EQ(entry_links(get(port, "/a/").body), (std::vector<std::string>{"inner.txt"}));
}

// The order comes from the query; anything else gives the default order, never an error. Shared
// listings are shared by one order only: a request in another order right after must not get the
// first one's.
TEST_F(Handler, ListingsSortAsTheQueryAsksAndFolderLinksKeepTheOrder) {
    write("small.txt", "1");
    write("large.txt", "1234567890");
    write("medium.txt", "12345");
    write("sub/inner.txt", "");
    start();
    const std::vector<std::string> by_name = {"sub/", "large.txt", "medium.txt", "small.txt"};
    struct Case {
        std::string query;
        std::vector<std::string> links;
    };
    const std::vector<Case> cases = {
        {"", by_name},
        {"?sort=size&order=desc", {"sub/?sort=size&amp;order=desc", "large.txt", "medium.txt", "small.txt"}},
        {"?sort=size", {"sub/?sort=size&amp;order=desc", "large.txt", "medium.txt", "small.txt"}},
        {"?sort=size&order=asc", {"sub/?sort=size&amp;order=asc", "small.txt", "medium.txt", "large.txt"}},
        {"?sort=name&order=desc", {"sub/?sort=name&amp;order=desc", "small.txt", "medium.txt", "large.txt"}},
        {"?sort=bogus&order=sideways", by_name},
        {"?sort=%00&order", by_name},
        {"?download=nothing&sort=", by_name},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Response listing = get(port, "/" + c.query);
        ASSERT_EQ(listing.code, 200);
        EXPECT_EQ(entry_links(listing.body), c.links);
    }
    // The order carries over to the parent and the breadcrumbs of the folder below.
    const std::string sub = get(port, "/sub/?sort=time&order=asc").body;
    EXPECT_NE(sub.find("<a class=\"up\" href=\"../?sort=time&amp;order=asc\">"), std::string::npos);
    EXPECT_NE(sub.find("<a href=\"../?sort=time&amp;order=asc\">served</a>"), std::string::npos);
}

// Listings and every error page carry a nonce of their own that their policy names, in UTF-8, and
// every error page leads back to the served folder, by its name.
TEST_F(Handler, OurPagesCarryAFreshNonceUnderTheirPolicy) {
    write("sub/a.txt", "A");
    start();
    struct Case {
        std::string request;
        int code;
    };
    const std::vector<Case> cases = {
        {"GET / HTTP/1.0\r\n\r\n", 200},
        {"GET /missing.txt HTTP/1.0\r\n\r\n", 404},
        {"GET /sub HTTP/1.0\r\n\r\n", 301},
        {"GET /a%00b HTTP/1.0\r\n\r\n", 400},
        {"PUT / HTTP/1.0\r\n\r\n", 501},
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"GET /sub/a.txt HTTP/1.0\r\nRange: bytes=5-\r\n\r\n", 416},
        {"GET /" + std::string(20000, 'a') + " HTTP/1.0\r\n\r\n", 414},
    };
    std::set<std::string> nonces;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const Response response = test_support::parse_response(test_support::round_trip(port, c.request));
        ASSERT_EQ(response.code, c.code);
        EXPECT_EQ(response.headers.at("content-type"), "text/html; charset=utf-8");
        const std::string& policy = response.headers.at("content-security-policy");
        ASSERT_TRUE(policy.starts_with("default-src 'none'; style-src 'nonce-")) << policy;
        const std::string nonce = policy.substr(37, policy.find('\'', 37) - 37);
        EXPECT_NE(response.body.find("<style nonce=\"" + nonce + "\">"), std::string::npos);
        nonces.insert(nonce);
        if (c.code != 200) {
            EXPECT_NE(response.body.find("<a class=\"home\" href=\"/\">Back to served</a>"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(nonces.size(), cases.size());
}

// The QR code shows the page's address from the Host the browser used, and none without a Host.
TEST_F(Handler, QrCodeOfTheHostTheBrowserUsed) {
    write("sub/a.txt", "A");
    start();
    const Response good = test_support::parse_response(test_support::round_trip(
        port, "GET /sub/?sort=size&order=asc HTTP/1.1\r\nHost: 192.168.1.20:8000\r\n\r\n"));
    EXPECT_NE(good.body.find("<details class=\"qr\">"), std::string::npos);
    EXPECT_NE(good.body.find(">http://192.168.1.20:8000/sub/?sort=size&amp;order=asc</figcaption>"),
              std::string::npos);
    const Response without_host =
        test_support::parse_response(test_support::round_trip(port, "GET /sub/ HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(without_host.code, 200);
    EXPECT_EQ(without_host.body.find("<details class=\"qr\">"), std::string::npos);
    // Through a loopback name, the codes are of this computer's network addresses, as the system
    // lists them, and the port the browser used.
    const auto addresses = scripts::network_ipv4_addresses();
    for (const std::string host : {"127.0.0.1:8000", "localhost:8000", "[::1]:8000", "app.localhost:8000"}) {
        SCOPED_TRACE(host);
        const Response loopback = test_support::parse_response(
            test_support::round_trip(port, "GET /sub/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
        EXPECT_EQ(loopback.body.find("<figcaption class=\"qr-url\">http://" + host), std::string::npos);
        std::size_t captions = 0;
        for (auto at = loopback.body.find("<figcaption"); at != std::string::npos;
             at = loopback.body.find("<figcaption", at + 1))
            ++captions;
        EXPECT_EQ(captions, addresses.size());
        for (const auto& address : addresses)
            EXPECT_NE(loopback.body.find(">http://" + address + ":8000/sub/</figcaption>"),
                      std::string::npos);
    }
}

// Listings and our pages go gzip-encoded to a client that accepts it, streamed, with the same
// head for HEAD; files never are. zlib reads them back to the page sent without encoding.
TEST_F(Handler, PagesGoGzipEncodedToClientsThatAcceptItAndFilesNever) {
    for (int i = 0; i < 3000; ++i)
        write("many/file " + std::to_string(i) + ".txt", "");
    write("data.gz", "not really gzip");
    start();
    const auto without_nonce = [](const std::string& page) {
        return std::regex_replace(page, std::regex("nonce=\"[^\"]*\""), "nonce");
    };
    const Response plain = get(port, "/many/");
    ASSERT_EQ(plain.code, 200);
    EXPECT_EQ(plain.headers.count("content-encoding"), 0U);
    EXPECT_EQ(plain.headers.at("vary"), "Accept-Encoding");
    const Response encoded =
        test_support::get_with(port, "/many/", {{"Accept-Encoding", "gzip, deflate, br"}});
    ASSERT_EQ(encoded.code, 200);
    EXPECT_EQ(encoded.headers.at("content-encoding"), "gzip");
    EXPECT_EQ(encoded.headers.at("vary"), "Accept-Encoding");
    EXPECT_EQ(encoded.headers.count("content-length"), 0U);
    const auto listing = test_support::gunzip(encoded.body);
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->is_whole);
    EXPECT_EQ(without_nonce(listing->text), without_nonce(plain.body));
    EXPECT_LT(encoded.body.size() * 10, plain.body.size());

    const Response head = test_support::get_with(port, "/many/", {{"Accept-Encoding", "gzip"}}, "HEAD");
    EXPECT_EQ(head.headers.at("content-encoding"), "gzip");
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(test_support::get_with(port, "/many/", {{"Accept-Encoding", "gzip;q=0"}})
                  .headers.count("content-encoding"),
              0U);

    // An error page: whole, with the length of what is sent.
    const Response missing = test_support::get_with(port, "/nothing", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(missing.code, 404);
    EXPECT_EQ(missing.headers.at("content-encoding"), "gzip");
    EXPECT_EQ(missing.headers.at("content-length"), std::to_string(missing.body.size()));
    const auto error_page = test_support::gunzip(missing.body);
    ASSERT_TRUE(error_page);
    EXPECT_TRUE(error_page->is_whole);
    EXPECT_NE(error_page->text.find("<h1>Not Found</h1>"), std::string::npos);
    // HEAD: the same head, its length that of the encoded page. Each page has a nonce of its own:
    // 24 random characters, which gzip codes in a varying number of bits, so two lengths may differ
    // by up to about that many bytes (the plain page is far longer).
    const Response missing_head =
        test_support::get_with(port, "/nothing", {{"Accept-Encoding", "gzip"}}, "HEAD");
    EXPECT_EQ(missing_head.headers.at("content-encoding"), "gzip");
    EXPECT_NEAR(std::stod(missing_head.headers.at("content-length")),
                static_cast<double>(missing.body.size()), 24);
    EXPECT_TRUE(missing_head.body.empty());

    const Response file = test_support::get_with(port, "/data.gz", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(file.body, "not really gzip");
    EXPECT_EQ(file.headers.count("content-encoding"), 0U);
}

// The served folder deleted or moved away while served: every kind of request gets a clear 410
// and a log line, never an empty listing or archive.
TEST_F(Handler, AServedFolderThatIsGoneIsSaidToBeGone) {
    write("sub/a.txt", "A");
    for (const bool is_moved : {false, true}) {
        SCOPED_TRACE(is_moved ? "moved away" : "deleted");
        start();
        if (is_moved)
            fs::rename(served, scratch.folder("elsewhere"));
        else
            fs::remove_all(served);
        for (const std::string target :
             {"/", "/sub/", "/sub/a.txt", "/?download=zip", "/sub/?download=zip"}) {
            SCOPED_TRACE(target);
            const auto lines_before = recorder.log_lines().size();
            const Response response = get(port, target);
            EXPECT_EQ(response.code, 410);
            EXPECT_NE(response.body.find("The shared folder is no longer there"), std::string::npos);
            ASSERT_TRUE(recorder.wait_for(scripts::StatusKind::log, lines_before + 2));
            EXPECT_TRUE(recorder.log_lines()[lines_before].ends_with(
                "code 410, message The shared folder is no longer there"));
            EXPECT_EQ(get(port, target, "HEAD").code, 410);
        }
        server.reset();
        if (is_moved)
            break;
        write("sub/a.txt", "A");
        fs::current_path(served);
    }
}

// A missing path links to the nearest folder above it that is there, and to the root.
TEST_F(Handler, NotFoundLinksToTheNearestFolderThatIsThere) {
    write("a b/東京/x.txt", "X");
    start();
    struct Case {
        std::string target;
        std::string nearest; // empty: only the root
    };
    const Case cases[] = {
        {"/a%20b/%E6%9D%B1%E4%BA%AC/gone/deeper/y.txt", "/a%20b/%E6%9D%B1%E4%BA%AC/"},
        {"/a%20b/missing.txt", "/a%20b/"},
        {"/a%20b/%E6%9D%B1%E4%BA%AC/x.txt/", "/a%20b/%E6%9D%B1%E4%BA%AC/"},
        {"/missing/a/b/c/", ""},
        {"/missing.txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Response response = get(port, c.target);
        EXPECT_EQ(response.code, 404);
        const auto links = links_in(response.body);
        std::vector<std::string> expected = {"/"};
        if (!c.nearest.empty())
            expected.insert(expected.begin(), c.nearest);
        EXPECT_EQ(links, expected);
    }
}

// A page on another site that points its own name at this computer must not read the share
// through the visitor's browser: a host that is not this computer's gets a refusal that holds
// nothing of the folder, and a log line; this computer's names are answered.
TEST_F(Handler, AnswersOnlyTheNamesOfThisComputer) {
    write("sub/a.txt", "A");
    start();
    struct Case {
        std::string request;
        int code;
    };
    const Case cases[] = {
        {"GET /sub/ HTTP/1.1\r\nHost: attacker.example.com:8000\r\n\r\n", 421},
        {"GET /sub/a.txt HTTP/1.1\r\nHost: attacker.example.com\r\n\r\n", 421},
        {"HEAD /sub/ HTTP/1.1\r\nHost: attacker.example.com\r\n\r\n", 421},
        {"GET /sub/?download=zip HTTP/1.1\r\nHost: localhost.attacker.example\r\n\r\n", 421},
        {"GET http://attacker.example.com/sub/a.txt HTTP/1.1\r\n\r\n", 421},
        {"GET /sub/ HTTP/1.0\r\nHost: evil\"><script>x\r\n\r\n", 421},
        {"GET /sub/ HTTP/1.0\r\nHost: \r\n\r\n", 421},
        {"GET /sub/ HTTP/1.1\r\nHost: localhost\r\nHost: attacker.example\r\n\r\n", 400},
        {"GET /sub/ HTTP/1.1\r\nHost: localhost:8000\r\n\r\n", 200},
        {"GET /sub/a.txt HTTP/1.1\r\nHost: my-pc.local:8000\r\n\r\n", 200},
        {"GET /sub/a.txt HTTP/1.1\r\nHost: [::1]:8000\r\n\r\n", 200},
        {"GET http://127.0.0.1:8000/sub/a.txt HTTP/1.1\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto lines_before = recorder.log_lines().size();
        const Response response = test_support::parse_response(test_support::round_trip(port, c.request));
        EXPECT_EQ(response.code, c.code);
        if (c.code == 200)
            continue;
        for (const std::string folder_text : {"served", "sub", "a.txt", "<details", "<script>x"})
            EXPECT_EQ(response.body.find(folder_text), std::string::npos) << folder_text;
        if (c.code == 421 && !c.request.starts_with("HEAD")) {
            EXPECT_NE(response.body.find("answers only the addresses of this computer"), std::string::npos);
            EXPECT_NE(response.body.find("The request named "), std::string::npos);
        }
        ASSERT_TRUE(recorder.wait_for(scripts::StatusKind::log, lines_before + 2));
        EXPECT_NE(recorder.log_lines()[lines_before].find("code " + std::to_string(c.code) + ", message"),
                  std::string::npos);
    }
    // This computer's own name, as the system gives it, is answered too.
    for (const auto& own : scripts::this_computer_names()) {
        const auto raw = test_support::round_trip(port, "GET /sub/ HTTP/1.1\r\nHost: " + own + ":1\r\n\r\n");
        EXPECT_EQ(test_support::parse_response(raw).code, 200) << own;
    }
}

// A listing whose head has left but that cannot be finished must not end like a whole page: a
// client reading to the end would take the part for the page. The connection is reset instead,
// and the log says why; gzip-encoded, its stream never ends either, though its head was flushed.
TEST_F(Handler, AListingThatCannotBeFinishedEndsWithAReset) {
    write("a.txt", "A");
    scripts::HttpSettings settings;
    settings.max_listings_at_once = 0;
    settings.listing_turn_wait = std::chrono::milliseconds(100);
    start(settings);
    for (const bool is_gzip : {false, true}) {
        SCOPED_TRACE(is_gzip);
        const auto lines_before = recorder.log_lines().size();
        const int handle = test_support::connect_loopback(port);
        const std::string request = is_gzip
                                        ? "GET / HTTP/1.1\r\nHost: localhost\r\nAccept-Encoding: gzip\r\n\r\n"
                                        : "GET / HTTP/1.0\r\n\r\n";
        ASSERT_EQ(send(handle, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        std::string received;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = recv(handle, buffer, sizeof buffer, 0)) > 0)
            received.append(buffer, static_cast<std::size_t>(got));
        const int error = errno;
        close(handle);
        EXPECT_EQ(got, -1);
        EXPECT_EQ(error, ECONNRESET);
        if (is_gzip) {
            const auto page = test_support::gunzip(test_support::parse_response(received).body);
            ASSERT_TRUE(page);
            EXPECT_FALSE(page->is_whole);
            EXPECT_NE(page->text.find("<h1 class=\"crumbs\">"), std::string::npos); // the head was flushed
        } else {
            EXPECT_EQ(received.find("</html>"), std::string::npos);
        }
        ASSERT_TRUE(recorder.wait_for(scripts::StatusKind::log, lines_before + 2));
        const auto lines = recorder.log_lines();
        EXPECT_TRUE(std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end(),
                                [](const std::string& line) {
                                    return line.ends_with(
                                        "] answer cut off, message no turn to read the folder within 100 ms");
                                }));
    }
    // Files need no turn.
    EXPECT_EQ(get(port, "/a.txt").body, "A");
}

TEST_F(Handler, AClientThatStopsReadingIsDropped) {
    write("big.bin", std::string(64 << 20, 'x'));
    scripts::HttpSettings settings;
    settings.send_timeout = std::chrono::milliseconds(300);
    start(settings);
    const int handle = test_support::connect_loopback(port);
    const std::string request = "GET /big.bin HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(handle, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    // We never read. The handler gives up its send and its thread ends, which a close that waits
    // for connection threads sees.
    auto closed = server->close_async();
    const bool is_closed = closed.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    close(handle);
    EXPECT_TRUE(is_closed);
    server.reset();
}

// Bytes that came with the request and were not read would make the system reset the connection
// at its close, which over a network can destroy an answer still on its way: they are drained, and
// the client sees a plain end after the whole answer.
TEST_F(Handler, BytesTheHandlerDidNotReadNeverCutItsAnswer) {
    const std::string content(1 << 20, 'z');
    write("big.bin", content);
    write("small.bin", content.substr(0, 1000)); // answered in one call with its head
    start();
    struct Case {
        std::string name, request, file;
    };
    const std::string head = "GET /big.bin HTTP/1.0\r\n";
    const std::string small_head = "GET /small.bin HTTP/1.0\r\n";
    const std::string extra(200 * 1024, 'q');
    const std::vector<Case> cases = {
        {"nothing more", head + "\r\n", content},
        {"a body it announced", head + "Content-Length: " + std::to_string(extra.size()) + "\r\n\r\n" + extra,
         content},
        {"bytes after the head", head + "\r\n" + extra, content},
        {"a small file, nothing more", small_head + "\r\n", content.substr(0, 1000)},
        {"a small file, a few bytes after the head", small_head + "\r\nmore", content.substr(0, 1000)},
        {"a small file, bytes after the head", small_head + "\r\n" + extra, content.substr(0, 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sent whole before the answer is read, so the unread bytes are waiting when it closes.
        const int handle = test_support::connect_loopback(port);
        ASSERT_EQ(send(handle, c.request.data(), c.request.size(), 0),
                  static_cast<ssize_t>(c.request.size()));
        // Read here rather than by read_to_end, to tell the server's plain end from a reset.
        std::string received;
        std::vector<char> buffer(64 * 1024);
        ssize_t got = 0;
        while ((got = recv(handle, buffer.data(), buffer.size(), 0)) > 0)
            received.append(buffer.data(), static_cast<std::size_t>(got));
        const int error = errno;
        close(handle);
        EXPECT_EQ(got, 0) << "errno " << error; // ECONNRESET when the connection was reset
        const Response response = test_support::parse_response(received);
        EXPECT_EQ(response.code, 200);
        EXPECT_TRUE(response.body == c.file) << response.body.size();
    }
}

// Reads from `handle` at `bytes_per_read` every `pause` until the server closes or `limit` passes;
// the bytes read and whether the server closed.
struct PacedRead {
    std::size_t bytes = 0;
    bool is_closed = false;
};
PacedRead read_paced(int handle, std::size_t bytes_per_read, std::chrono::milliseconds pause,
                     std::chrono::seconds limit) {
    PacedRead read;
    std::vector<char> buffer(bytes_per_read);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto got = recv(handle, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            read.is_closed = got == 0 || errno == ECONNRESET;
            break;
        }
        read.bytes += static_cast<std::size_t>(got);
        std::this_thread::sleep_for(pause);
    }
    close(handle);
    return read;
}

TEST_F(Handler, AClientThatTakesTooLittleIsDroppedAndASteadyOneIsServedWhole) {
    const std::size_t size = 6 << 20;
    write("big.bin", std::string(size, 'x'));
    scripts::HttpSettings settings;
    settings.send_timeout = std::chrono::milliseconds(400);
    settings.min_send_bytes_per_timeout = 256 * 1024;
    start(settings);
    const auto request = [&](int receive_buffer_bytes) {
        const int handle = test_support::connect_loopback_with_receive_buffer(port, receive_buffer_bytes);
        const std::string text = "GET /big.bin HTTP/1.0\r\n\r\n";
        EXPECT_EQ(send(handle, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        return handle;
    };
    // Takes a little all the time (about 25 KB/s), far below the floor: each send of ours still
    // finds room, so only a deadline that counts what the client took can end it.
    const auto begin = std::chrono::steady_clock::now();
    const PacedRead trickle =
        read_paced(request(4096), 512, std::chrono::milliseconds(20), std::chrono::seconds(20));
    EXPECT_TRUE(trickle.is_closed);
    EXPECT_LT(trickle.bytes, size / 2);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15));
    // Steady above the floor: served whole however long it takes, many stall time-outs long.
    const PacedRead steady =
        read_paced(request(64 * 1024), 64 * 1024, std::chrono::milliseconds(15), std::chrono::seconds(60));
    EXPECT_TRUE(steady.is_closed);
    EXPECT_GT(steady.bytes, size);
}

// What counts is what the client acknowledges, and a client's TCP opens its window by whole
// segments: on an Ethernet-sized link (MTU 1500, segments of 1448 bytes) a reader that takes three
// times the floor, a little at a time, shows progress in every span and is kept. The floor is
// scaled down to 1 KiB a second here. The link is the loopback of a private network namespace
// (root only), set to MTU 1500; the server and the client live on one thread inside it.
TEST_F(Handler, ASlowReaderOnAnEthernetSizedLinkIsKept) {
    write("big.bin", std::string(8 << 20, 'x'));
    scripts::HttpSettings settings;
    settings.send_timeout = std::chrono::milliseconds(1000);
    settings.min_send_bytes_per_timeout = 1024;
    std::string skip_reason;
    PacedRead read;
    std::thread([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            skip_reason = "cannot create a network namespace; this test needs root";
            return;
        }
        if (std::system("ip link set lo mtu 1500 up") != 0) {
            skip_reason = "cannot set up the namespace's loopback";
            return;
        }
        start(settings);
        const int handle = test_support::connect_loopback(port);
        const std::string text = "GET /big.bin HTTP/1.0\r\n\r\n";
        EXPECT_EQ(send(handle, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        // 3 KiB a second, in reads of 256 bytes, for several stall time-outs.
        read = read_paced(handle, 256, std::chrono::milliseconds(83), std::chrono::seconds(6));
        server.reset();
    }).join();
    if (!skip_reason.empty())
        GTEST_SKIP() << skip_reason;
    EXPECT_FALSE(read.is_closed);
    EXPECT_GT(read.bytes, 15'000U);
}

TEST_F(Handler, ListingsAreWrittenWhileSentAndCloseTheAnswer) {
    constexpr int count = 5000;
    for (int i = 0; i < count; ++i)
        write("file " + std::to_string(i) + ".txt", "");
    write(".hidden", "");
    start();
    const Response listing = get(port, "/");
    ASSERT_EQ(listing.code, 200);
    EXPECT_EQ(listing.headers.count("content-length"), 0u);
    EXPECT_TRUE(listing.body.ends_with("</html>\n"));
    const auto links = entry_links(listing.body);
    ASSERT_EQ(links.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(links.front(), "file%200.txt");
    EXPECT_EQ(links[10], "file%2010.txt");
    EXPECT_EQ(links.back(), "file%20" + std::to_string(count - 1) + ".txt");
}

TEST_F(Handler, RunningOutOfDescriptorsIsNeverAnsweredAsMissing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtime opens descriptors of its own at any moment (a pipe to probe memory)
    // and reports false errors when none is left.
    GTEST_SKIP() << "needs a process whose runtime opens no descriptors";
#endif
    write("a.txt", "A");
    write("sub/b.txt", "B");
    start();
    const auto open_descriptors = [] {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
    };
    for (const std::string target : {"/a.txt", "/sub/", "/", "/sub/b.txt"}) {
        SCOPED_TRACE(target);
        const std::size_t before = open_descriptors();
        const int handle = test_support::connect_loopback(port);
        const std::string head = "GET " + target + " HTTP/1.0\r\n";
        ASSERT_EQ(send(handle, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        // Once the server holds its end, take every descriptor that is left.
        for (int i = 0; i < 500 && open_descriptors() < before + 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<int> taken;
        for (int copy; (copy = dup(handle)) >= 0;)
            taken.push_back(copy);
        ASSERT_EQ(errno, EMFILE);
        const std::string rest = "\r\n";
        send(handle, rest.data(), rest.size(), 0);
        pollfd readable{handle, POLLIN, 0};
        poll(&readable, 1, 10'000);
        for (const int copy : taken)
            close(copy);
        const Response response = test_support::parse_response(test_support::read_to_end(handle));
        EXPECT_EQ(response.code, 503);
        EXPECT_EQ(response.headers.at("retry-after"), "5");
    }
    EXPECT_EQ(get(port, "/a.txt").body, "A");
    const auto lines = recorder.log_lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.find("code 503, message Out of resources ([Errno 24]") !=
                                      std::string::npos;
                           }),
              lines.end());
}

TEST_F(Handler, PathsNotInTheirCanonicalFormAreRedirectedToIt) {
    write("sub/a.txt", "A");
    start();
    struct Case {
        std::string target, location;
    };
    const std::vector<Case> cases = {
        {"/sub/..", "/"},
        {"/sub/%2e%2e", "/"},
        {"/sub/%2E%2E/?q=1", "/?q=1"},
        {"/sub/./", "/sub/"},
        {"/sub//", "/sub/"},
        {"/sub/.", "/sub/"},
        {"/sub//a.txt", "/sub/a.txt"},
        {"/sub/./a.txt?x=%20", "/sub/a.txt?x=%20"},
        {"/./sub", "/sub/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Response response = get(port, c.target);
        EXPECT_EQ(response.code, 301);
        EXPECT_EQ(response.headers.at("location"), c.location);
    }
    EXPECT_EQ(get(port, "/sub/").code, 200);
    EXPECT_EQ(get(port, "/sub/a.txt").body, "A");
}

TEST_F(Handler, LogLinesStayShortAndTheirQuotedFieldCannotBeClosed) {
    start();
    struct Case {
        std::string request, logged;
    };
    const std::string long_target = "/" + std::string(7000, 'a');
    const std::vector<Case> cases = {
        {"GET /admin\" 200 HTTP/1.0", R"("GET /admin\x22 200 HTTP/1.0" 400 -)"},
        {"GET /a\\b\" HTTP/1.0", R"("GET /a\x5cb\x22 HTTP/1.0" 404 -)"},
        {"GET " + long_target + " HTTP/1.0", "\"GET " + long_target.substr(0, 496) + "[...]\" 404 -"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged.substr(0, 40));
        const auto before = recorder.log_lines().size();
        test_support::round_trip(port, c.request + "\r\n\r\n");
        const auto lines = recorder.log_lines();
        ASSERT_EQ(lines.size(), before + 2);
        EXPECT_TRUE(lines.back().ends_with("] " + c.logged)) << lines.back();
        EXPECT_LT(lines.back().size(), 600u);
    }
}

TEST_F(Handler, DateValidatorsOfAFileEditedWithinTheLastSecondAreNotTrusted) {
    const auto path = write("fresh.txt", "version two");
    // Its date lies ahead of the clock: the date we send cannot be a second after it.
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(30));
    start();
    const Response first = get(port, "/fresh.txt");
    ASSERT_EQ(first.code, 200);
    EXPECT_EQ(first.headers.count("last-modified"), 0u);
    const std::string etag = first.headers.at("etag");
    const std::string its_second =
        scripts::http_date(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::file_clock::to_sys(fs::last_write_time(path)).time_since_epoch())
                               .count());
    struct Case {
        std::string name;
        test_support::HeaderList headers;
        int code;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"date only", {{"If-Modified-Since", its_second}}, 200, "version two"},
        {"range for a date", {{"Range", "bytes=8-"}, {"If-Range", its_second}}, 200, "version two"},
        {"tag", {{"If-None-Match", etag}}, 304, ""},
        {"range for the tag", {{"Range", "bytes=8-"}, {"If-Range", etag}}, 206, "two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Response response = test_support::get_with(port, "/fresh.txt", c.headers);
        EXPECT_EQ(response.code, c.code);
        EXPECT_EQ(response.body, c.body);
    }
}
} // namespace
