// Tests of the update check: its pure rules, and whole checks against a local HTTPS server.
#include "scripts/auto_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "https_test_server.h"
#include "loopback_client.h"
#include "scripts/background_thread.h"
#include "scripts/update/https_client.h"

namespace {

using porvane_test::HttpsTestServer;
using porvane_test::Reply;
using porvane_test::TestCertificates;
using scripts::AutoUpdate;
using scripts::SoftwareUpdate;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every failure line the checker writes starts with this text, both spaces included, and ends with
// one line feed.
const std::string prefix = "Error in update_check:  ";
const std::string document_path = "/updates/porvane/current_version";

// Any run of blanks, tabs, carriage returns or line feeds becomes one underscore, and blanks at
// either end vanish, so a name of blanks only gives the empty segment.
TEST(NameSegment, JoinsLowerCaseWordsWithUnderscores) {
    const std::pair<std::string, std::string> cases[] = {
        {"Porvane", "porvane"},
        {"Amber Relay Desk", "amber_relay_desk"},
        {"   Amber Relay Desk", "amber_relay_desk"},
        {"Amber  Relay\tDesk", "amber_relay_desk"},
        {"Amber Relay\r\nDesk \n", "amber_relay_desk"},
        {"", ""},
        {" \t ", ""},
    };
    for (const auto& [name, segment] : cases) {
        SCOPED_TRACE("\"" + name + "\"");
        EXPECT_EQ(scripts::name_segment(name), segment);
    }
}

// The cases accept any first character before the numbers, a two-byte UTF-8 sequence or a lone
// byte alike, but reject a document that starts with a digit; "v0.1.03" is not newer than "v0.1.3"
// because numbers compare by value.
TEST(VersionDocument, ComparesWithTheRunningVersion) {
    enum class Outcome { newer, not_newer, bad_document, bad_running_version };
    struct Case {
        std::string document;
        std::string running;
        Outcome outcome;
    };
    const Case cases[] = {
        {"v0.1.4", "v0.1.3", Outcome::newer},
        {"v0.1.3", "v0.1.3", Outcome::not_newer},
        {"v0.1.2", "v0.1.3", Outcome::not_newer},
        {"v0.2", "v0.1.3", Outcome::newer},
        {"v0.1.03", "v0.1.3", Outcome::not_newer},
        {"v0.1.4a1", "v0.1.3", Outcome::newer},
        {"v0.1.3b1", "v0.1.3", Outcome::not_newer},
        {"x0.1.4", "v0.1.3", Outcome::newer},
        {"\xC3\xA9"
         "0.1.4",
         "v0.1.3", Outcome::newer}, // a two-byte UTF-8 marker is one character
        {"\xE9"
         "0.1.4",
         "v0.1.3", Outcome::newer}, // so is a Latin-1 byte
        {"v1" + std::string(40, '0') + ".0", "v0.1.3", Outcome::newer},
        {"v0.1.4\n", "v0.1.3", Outcome::newer},
        {"0.1.4", "v0.1.3", Outcome::bad_document},
        {"v0.1.4\r\n", "v0.1.3", Outcome::bad_document},
        {"v0.1.4\n\n", "v0.1.3", Outcome::bad_document},
        {" v0.1.4", "v0.1.3", Outcome::bad_document},
        {"v0.1.4 ", "v0.1.3", Outcome::bad_document},
        {"", "v0.1.3", Outcome::bad_document},
        {"v", "v0.1.3", Outcome::bad_document},
        {"v0.1.4", "0.1.3", Outcome::bad_running_version},
        {"v0.1.4", "", Outcome::bad_running_version},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.document + "\" against \"" + c.running + "\"");
        switch (c.outcome) {
        case Outcome::newer:
            EXPECT_TRUE(scripts::is_newer_version(c.document, c.running));
            break;
        case Outcome::not_newer:
            EXPECT_FALSE(scripts::is_newer_version(c.document, c.running));
            break;
        case Outcome::bad_document:
        // Both bad outcomes expect a std::runtime_error with exactly that text; a call that
        // returns instead leaves `message` empty, and the comparison fails.
        case Outcome::bad_running_version: {
            const char* expected = c.outcome == Outcome::bad_document
                                       ? "the version document is not a version number"
                                       : "the running version is not a version number";
            std::string message;
            try {
                scripts::is_newer_version(c.document, c.running);
            } catch (const std::runtime_error& failure) {
                message = failure.what();
            }
            EXPECT_EQ(message, expected);
            break;
        }
        }
    }
}

// Certificates are made once per test process; each test gets its own server and output file.
class UpdateCheck : public ::testing::Test {
  protected:
    // The certificates are shared by every test of the suite and released after the last one.
    static void SetUpTestSuite() { certificates_ = std::make_unique<TestCertificates>(); }
    static void TearDownTestSuite() { certificates_.reset(); }
    static const TestCertificates& certificates() { return *certificates_; }

    void SetUp() override {
        server_ = std::make_unique<HttpsTestServer>(certificates().server_cert, certificates().server_key);
        // An anonymous temporary file, deleted when closed; the checker writes its failure lines
        // into it.
        output_ = std::tmpfile();
        ASSERT_NE(output_, nullptr);
        // Collects every announcement for take_announcements; the lock is needed because a checker
        // may send from another thread, as the background test does.
        subscription_ = hub::subscribe<SoftwareUpdate>([this](const SoftwareUpdate& update) {
            std::lock_guard lock(mutex_);
            announcements_.push_back(update);
        });
    }

    void TearDown() override {
        // Unsubscribing first means no later announcement can reach announcements_ of a fixture
        // that is being torn down.
        subscription_.reset();
        if (output_ != nullptr)
            std::fclose(output_);
    }

    // Runs one check on this thread and returns what it wrote since the last call.
    std::string check(const std::string& program_name = "Porvane",
                      const std::string& program_version = "v0.1.3", const std::string& server_url = {}) {
        // An empty server_url means this test's own server; the trusted CA file is always the
        // suite's own.
        AutoUpdate checker(server_url.empty() ? server_->base_url() : server_url, program_name,
                           program_version, certificates().ca_cert.string(), output_);
        checker.run();
        return take_output();
    }

    // Flushes, reads the whole file from its start, then rewinds and truncates it to zero, so the
    // next call returns only what was written after this one; the result of ftruncate is not
    // checked.
    std::string take_output() {
        std::fflush(output_);
        std::rewind(output_);
        std::string text;
        char buffer[4096];
        while (const std::size_t length = std::fread(buffer, 1, sizeof buffer, output_))
            text.append(buffer, length);
        std::rewind(output_);
        [[maybe_unused]] const int truncated = ftruncate(fileno(output_), 0);
        return text;
    }

    std::vector<SoftwareUpdate> take_announcements() {
        std::lock_guard lock(mutex_);
        // std::exchange hands back the collected list and leaves it empty, all under the lock.
        return std::exchange(announcements_, {});
    }

    // A failure line holding libcurl's text: the prefix, one line of text, one line feed.
    static void expect_library_failure_line(const std::string& output) {
        // Together these require exactly one line: the prefix, at least one character of text that
        // does not start with a blank, and a single line feed at the very end.
        EXPECT_THAT(output, StartsWith(prefix));
        EXPECT_THAT(output, EndsWith("\n"));
        EXPECT_GT(output.size(), prefix.size() + 1);
        EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
        EXPECT_NE(output[prefix.size()], ' ') << output;
    }

    inline static std::unique_ptr<TestCertificates> certificates_;
    std::unique_ptr<HttpsTestServer> server_;
    std::FILE* output_ = nullptr;
    hub::Subscription subscription_;
    std::mutex mutex_; // guards announcements_, filled on whichever thread sends
    std::vector<SoftwareUpdate> announcements_;
};

// The announced address is the server's base URL plus the document path minus its last segment,
// and exactly one request was made.
TEST_F(UpdateCheck, AnnouncesANewerVersionWithTheDownloadPage) {
    server_->set_reply(document_path, {200, "v0.1.4"});
    EXPECT_EQ(check(), "");
    const auto announcements = take_announcements();
    ASSERT_EQ(announcements.size(), 1u);
    EXPECT_EQ(announcements[0].message, "update");
    EXPECT_EQ(announcements[0].url, server_->base_url() + "/updates/porvane");
    EXPECT_THAT(server_->request_targets(), ElementsAre(document_path));
}

TEST_F(UpdateCheck, EqualOrOlderVersionsStaySilent) {
    // Equal, older and tagged-equal versions all stay silent; "v0.1.03\n" shows that leading zeros
    // and one trailing line feed still read as v0.1.3.
    for (const std::string body : {"v0.1.3", "v0.1.2", "v0.1.3b1", "v0.1.03\n"}) {
        SCOPED_TRACE(body);
        server_->set_reply(document_path, {200, body});
        EXPECT_EQ(check(), "");
        EXPECT_TRUE(take_announcements().empty());
    }
    // Four checks and four requests: the silence does not come from skipping the request.
    EXPECT_EQ(server_->request_targets().size(), 4u);
}

// The HTTP status is not what decides: a version document in a 404 or 500 reply still announces.
TEST_F(UpdateCheck, ErrorStatusWithAVersionDocumentCounts) {
    for (const int status : {404, 500}) {
        SCOPED_TRACE(status);
        server_->set_reply(document_path, {status, "v0.2\n"});
        EXPECT_EQ(check(), "");
        EXPECT_EQ(take_announcements().size(), 1u);
    }
}

TEST_F(UpdateCheck, HtmlErrorPageGivesTheFailureLine) {
    // No reply set: the server answers 404 with an HTML page.
    EXPECT_EQ(check(), prefix + "the version document is not a version number\n");
    EXPECT_TRUE(take_announcements().empty());
}

// The first hop goes absolute to the host name localhost and the second is relative; the announced
// page still uses the configured base URL.
TEST_F(UpdateCheck, FollowsRedirects) {
    const std::string by_name = "https://localhost:" + std::to_string(server_->port());
    server_->set_reply(document_path, {301, "", {"Location: " + by_name + "/moved"}});
    server_->set_reply("/moved", {302, "", {"Location: /final"}});
    server_->set_reply("/final", {200, "v0.1.4"});
    EXPECT_EQ(check(), "");
    EXPECT_THAT(server_->request_targets(), ElementsAre(document_path, "/moved", "/final"));
    const auto announcements = take_announcements();
    ASSERT_EQ(announcements.size(), 1u);
    EXPECT_EQ(announcements[0].url, server_->base_url() + "/updates/porvane"); // not the redirect's host
}

// A redirect to itself must end in libcurl's failure line, and a redirect to plain http must be
// refused before it is followed.
TEST_F(UpdateCheck, RedirectLoopsAndDowngradesGiveTheFailureLine) {
    struct Case {
        std::string label, location, text_part;
    };
    const Case cases[] = {
        {"loop", "Location: " + document_path, "redirects"},
        {"plain http", "Location: http://127.0.0.1:" + std::to_string(server_->port()) + "/plain",
         "\"http\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        server_->set_reply(document_path, {302, "", {c.location}});
        const std::string output = check();
        expect_library_failure_line(output);
        EXPECT_THAT(output, HasSubstr(c.text_part));
        EXPECT_TRUE(take_announcements().empty());
    }
    // The loop stopped at the redirect limit; the plain-text hop was never requested.
    const auto targets = server_->request_targets();
    // Every request the server saw is the document path, at most eight of them, so the http hop
    // never went out.
    EXPECT_LE(targets.size(), 8u);
    EXPECT_THAT(targets, ::testing::Each(document_path));
}

// Each case runs its own server with the given certificate, and `trusted` is the CA file handed to
// the checker.
TEST_F(UpdateCheck, CertificatesThatAreNotTrustedGiveTheFailureLine) {
    struct Case {
        std::string label;
        std::filesystem::path cert, key, trusted; // `trusted` empty: the system's roots
        bool is_accepted;
    };
    const TestCertificates& certs = certificates();
    const Case cases[] = {
        {"trusted root", certs.server_cert, certs.server_key, certs.ca_cert, true},
        {"unknown root", certs.server_cert, certs.server_key, certs.other_ca_cert, false},
        {"system roots", certs.server_cert, certs.server_key, {}, false},
        {"other host name", certs.wrong_host_cert, certs.wrong_host_key, certs.ca_cert, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HttpsTestServer server(c.cert, c.key);
        server.set_reply(document_path, {200, "v0.1.4"});
        AutoUpdate checker(server.base_url(), "Porvane", "v0.1.3", c.trusted.string(), output_);
        // Runs the checker directly rather than through check(), because each case needs its own
        // server and its own trusted file.
        checker.run();
        const std::string output = take_output();
        if (c.is_accepted) {
            EXPECT_EQ(output, "");
            EXPECT_EQ(take_announcements().size(), 1u);
        } else {
            expect_library_failure_line(output);
            EXPECT_THAT(output, HasSubstr("certificate"));
            EXPECT_TRUE(take_announcements().empty());
            // Rejection must happen during the handshake, before any HTTP request reaches the
            // server.
            EXPECT_TRUE(server.request_targets().empty())
                << "a request went out over an untrusted connection";
        }
    }
}

TEST_F(UpdateCheck, NothingListeningGivesTheFailureLine) {
    // free_port gives a port that nothing listens on, so the connection cannot be made, and
    // libcurl's text names the connect step.
    const std::string output =
        check("Porvane", "v0.1.3", "https://127.0.0.1:" + std::to_string(test_support::free_port()));
    expect_library_failure_line(output);
    EXPECT_THAT(output, ::testing::ContainsRegex("[Cc]onnect"));
    EXPECT_TRUE(take_announcements().empty());
}

// The same segment forms both the document path and the announced page; an empty name gives
// "/updates//current_version", with the doubled slash.
TEST_F(UpdateCheck, ProgramNameFormsBothAddresses) {
    const std::pair<std::string, std::string> cases[] = {
        {"Amber  Relay\tDesk", "amber_relay_desk"},
        {"", ""},
    };
    for (const auto& [name, segment] : cases) {
        SCOPED_TRACE("\"" + name + "\"");
        const std::string path = "/updates/" + segment + "/current_version";
        server_->set_reply(path, {200, "v1.0"});
        EXPECT_EQ(check(name), "");
        EXPECT_EQ(server_->request_targets().back(), path);
        const auto announcements = take_announcements();
        ASSERT_EQ(announcements.size(), 1u);
        EXPECT_EQ(announcements[0].url, server_->base_url() + "/updates/" + segment);
    }
}

TEST_F(UpdateCheck, OversizedReplyGivesTheFailureLine) {
    // A valid document padded far past the limit: only a bounded read tells it from a bad document.
    const std::string body = "v0.1.4" + std::string(1024 * 1024, '\n');
    // Both ways of ending a body, a declared Content-Length and closing the connection, must hit
    // the 16384-byte limit.
    for (const bool sends_length : {true, false}) {
        SCOPED_TRACE(sends_length ? "with Content-Length" : "until the connection ends");
        server_->set_reply(document_path, {200, body, {}, sends_length});
        EXPECT_EQ(check(), prefix + "the reply is larger than 16384 bytes\n");
        EXPECT_TRUE(take_announcements().empty());
    }
}

TEST_F(UpdateCheck, BadRunningVersionGivesTheFailureLine) {
    server_->set_reply(document_path, {200, "v0.1.4"});
    EXPECT_EQ(check("Porvane", "0.1.3"), prefix + "the running version is not a version number\n");
    EXPECT_TRUE(take_announcements().empty());
}

// A receiver that throws turns into a failure line: line feeds inside its text become blanks, and
// an empty text gives the bare prefix.
TEST_F(UpdateCheck, FailureWhileAnnouncingGivesTheFailureLine) {
    server_->set_reply(document_path, {200, "v0.1.4"});
    const std::pair<std::string, std::string> cases[] = {
        {"window gone", prefix + "window gone\n"},
        {"first\nsecond", prefix + "first second\n"},
        {"", prefix + "\n"},
    };
    for (const auto& [text, line] : cases) {
        SCOPED_TRACE("\"" + text + "\"");
        int calls = 0;
        // Subscribed alongside the fixture's receiver; `text` is copied into the lambda so each
        // case throws its own message.
        hub::Subscription failing = hub::subscribe<SoftwareUpdate>([&, text = text](const SoftwareUpdate&) {
            ++calls;
            throw std::runtime_error(text);
        });
        // The failing receiver is called once, and check() still returns normally with the failure
        // line.
        EXPECT_EQ(check(), line);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(take_announcements().size(), 1u); // the other receiver still got it, once
    }
}

TEST_F(UpdateCheck, RunsOnABackgroundThreadThatOwnsTheChecker) {
    server_->set_reply(document_path, {200, "v0.1.4"});
    std::promise<std::thread::id> announced;
    hub::Subscription probe = hub::subscribe<SoftwareUpdate>(
        [&](const SoftwareUpdate&) { announced.set_value(std::this_thread::get_id()); });
    {
        // This shared pointer goes out of scope at the closing brace right after start_background,
        // so the announcement awaited below comes from a checker the test no longer holds.
        auto checker = std::make_shared<AutoUpdate>(server_->base_url(), "Porvane", "v0.1.3",
                                                    certificates().ca_cert.string(), output_);
        scripts::start_background(checker);
    }
    auto future = announced.get_future();
    // Twenty seconds bounds the wait, and the announcing thread must differ from the test's.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
}

// A 300 ms total limit must end the request with a "timed out" HttpsError well within five
// seconds, although the connection itself succeeds.
TEST(HttpsClient, TotalTimeOutEndsASilentServer) {
    // The kernel completes the connection on the listening socket, but nobody ever answers it.
    const test_support::BusyPort silent;

    scripts::HttpsRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
    request.total_timeout_ms = std::chrono::milliseconds(300);
    const auto started = std::chrono::steady_clock::now();
    try {
        scripts::https_get(request);
        ADD_FAILURE() << "the request did not time out";
    } catch (const scripts::HttpsError& failure) {
        EXPECT_THAT(failure.what(), HasSubstr("timed out"));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

} // namespace
