// The update check over WinHTTP: every way it fails gives one failure line and no announcement,
// and no request leaves HTTPS. Servers are plain TCP on loopback; none speaks TLS.
#include "windows_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "scripts/auto_update.h"
#include "scripts/update/https_client.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string prefix = "Error in update_check:  ";

// Accepts connections on 127.0.0.1 until destroyed; answers each with `reply`, or says nothing
// and holds it open when `reply` is empty.
class LoopbackServer {
  public:
    explicit LoopbackServer(std::string reply) : reply_(std::move(reply)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        is_ending_ = true;
        thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return busy_.port(); }
    int accepted() const { return accepted_; }

  private:
    // Accepts from `busy_`'s listening socket by polling, so that the destructor can end it.
    void serve() {
        const SOCKET listener = listener_socket();
        std::vector<std::unique_ptr<windows_test::ClientSocket>> held;
        while (!is_ending_) {
            fd_set ready;
            FD_ZERO(&ready);
            FD_SET(listener, &ready);
            timeval wait{0, 50'000};
            if (select(0, &ready, nullptr, nullptr, &wait) <= 0)
                continue;
            auto client = std::make_unique<windows_test::ClientSocket>(accept(listener, nullptr, nullptr));
            ++accepted_;
            if (!reply_.empty()) {
                send(client->get(), reply_.data(), static_cast<int>(reply_.size()), 0);
                shutdown(client->get(), SD_SEND);
            }
            held.push_back(std::move(client));
        }
    }
    SOCKET listener_socket() const { return busy_.handle(); }

    const std::string reply_;
    const windows_test::BusyPort busy_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> is_ending_{false};
    std::thread thread_;
};

// Runs one update check against `base_url`; returns what it wrote, and counts announcements.
std::string check(const std::string& base_url, int& announcements) {
    const windows_test::ScratchFolder scratch;
    const auto output_path = scratch.path() / "output.txt";
    std::FILE* output = _wfopen(output_path.c_str(), L"w+b");
    if (!output)
        throw std::runtime_error("cannot open the output file");
    const auto subscription =
        hub::subscribe<scripts::SoftwareUpdate>([&](const scripts::SoftwareUpdate&) { ++announcements; });
    scripts::AutoUpdate(base_url, "Porvane", "v0.1.3", {}, output).run();
    std::fseek(output, 0, SEEK_SET);
    std::string written;
    for (int c; (c = std::fgetc(output)) != EOF;)
        written += static_cast<char>(c);
    std::fclose(output);
    return written;
}

void expect_one_failure_line(const std::string& output) {
    EXPECT_THAT(output, StartsWith(prefix));
    EXPECT_GT(output.size(), prefix.size() + 1);
    EXPECT_EQ(output.find('\n'), output.size() - 1) << output;
}

TEST(WinHttpUpdateCheck, NothingListeningGivesTheFailureLine) {
    std::uint16_t port = 0;
    {
        const windows_test::BusyPort closed_soon;
        port = closed_soon.port();
    }
    int announcements = 0;
    const std::string output = check("https://127.0.0.1:" + std::to_string(port), announcements);
    expect_one_failure_line(output);
    EXPECT_THAT(output, HasSubstr("onnect"));
    EXPECT_EQ(announcements, 0);
}

TEST(WinHttpUpdateCheck, AServerWithoutTlsGivesTheFailureLine) {
    // A version document in the clear: it must not count, since the server was never verified.
    const LoopbackServer server("HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nv9.9.9\n");
    int announcements = 0;
    const std::string output = check("https://127.0.0.1:" + std::to_string(server.port()), announcements);
    expect_one_failure_line(output);
    EXPECT_EQ(announcements, 0);
    EXPECT_GE(server.accepted(), 1);
}

TEST(WinHttpClient, ASilentServerTimesOut) {
    const LoopbackServer server("");
    scripts::HttpsRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/updates/porvane/current_version";
    request.connect_timeout_ms = 2s;
    request.total_timeout_ms = 2s;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_THROW(scripts::https_get(request), scripts::HttpsError);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
}

TEST(WinHttpClient, RefusesWhatWouldLeaveHttpsOrTheSystemStore) {
    const LoopbackServer server("HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nv9.9.9\n");
    scripts::HttpsRequest plain;
    plain.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_THROW(scripts::https_get(plain), scripts::HttpsError);

    scripts::HttpsRequest private_roots;
    private_roots.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    private_roots.ca_bundle_path = "roots.pem";
    EXPECT_THROW(scripts::https_get(private_roots), scripts::HttpsError);

    // Connections are accepted in order: once ours is answered, any earlier one was counted.
    EXPECT_THAT(windows_test::round_trip(server.port(), ""), StartsWith("HTTP/1.0 200"));
    EXPECT_EQ(server.accepted(), 1);
}

} // namespace
