// The server under stress, over loopback: many connections at once, idle connections beside busy
// ones, and a flood of malformed requests. Every loop is bounded in count and time.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <optional>
#include <set>
#include <thread>

#include "http_test_support.h"
#include "scripts/http/server/connection_threads.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A served folder with one small file, and a server on 127.0.0.1 with a port of its choice.
class Load : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch.write("small.txt", "small file");
        fs::current_path(scratch.path());
        // Both ends of every connection live in this process.
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        open_files_limit = files.rlim_cur;
    }

    void start(scripts::HttpSettings settings = {}) {
        settings.linger = 200ms;
        server.emplace(settings);
        port = server->port();
    }

    static void send_text(int handle, const std::string& text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const auto n = send(handle, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    test_support::ScratchFolder scratch;
    test_support::StatusRecorder recorder;
    rlim_t open_files_limit = 0;
    std::optional<test_support::LoopbackServer> server;
    std::uint16_t port = 0;
};

TEST_F(Load, AThousandConcurrentConnectionsAreAllAnswered) {
    constexpr std::size_t connection_count = 1000;
    if (open_files_limit < 2 * connection_count + 100)
        GTEST_SKIP() << "needs " << 2 * connection_count + 100 << " open files, may have "
                     << open_files_limit;
    start();
    // All connected before any request is sent: a thousand connection threads wait at once.
    std::vector<int> handles;
    for (std::size_t i = 0; i < connection_count; ++i)
        handles.push_back(test_support::connect_loopback(port, 30s));
    for (const int handle : handles)
        send_text(handle, "GET /small.txt HTTP/1.0\r\n\r\n");
    std::size_t answered = 0;
    for (const int handle : handles) {
        const auto response = test_support::parse_response(test_support::read_to_end(handle));
        answered += response.code == 200 && response.body == "small file" ? 1 : 0;
    }
    EXPECT_EQ(answered, connection_count);
}

TEST_F(Load, IdleConnectionsDoNotHoldUpOthers) {
    constexpr std::size_t idle_count = 500;
    if (open_files_limit < 2 * idle_count + 100)
        GTEST_SKIP() << "needs " << 2 * idle_count + 100 << " open files, may have " << open_files_limit;
    scripts::HttpSettings settings;
    settings.request_head_deadline = 60s; // the idle ones are still waiting while we are served
    start(settings);
    std::vector<int> idle;
    for (std::size_t i = 0; i < idle_count; ++i)
        idle.push_back(test_support::connect_loopback(port));
    for (int i = 0; i < 20; ++i) {
        // A client time-out far below the head deadline: an answer must not wait for the idle ones.
        // It still leaves room for sanitizer builds, where making 500 threads takes seconds.
        const int handle = test_support::connect_loopback(port, 20s);
        send_text(handle, "GET /small.txt HTTP/1.0\r\n\r\n");
        EXPECT_EQ(test_support::parse_response(test_support::read_to_end(handle)).code, 200);
    }
    for (const int handle : idle)
        close(handle);
}

TEST_F(Load, ConnectionsAboveTheCapWaitInTheBacklogUntilOneEnds) {
    scripts::HttpSettings settings;
    settings.max_connections = 2;
    start(settings);
    // Two clients in the middle of their requests hold the two places.
    const int first_idle = test_support::connect_loopback(port);
    const int second_idle = test_support::connect_loopback(port);
    send_text(first_idle, "GET /small");
    send_text(second_idle, "GET /small");
    // The third is taken by the system's backlog, but not served while two are.
    const int waiting = test_support::connect_loopback(port, 20s);
    send_text(waiting, "GET /small.txt HTTP/1.0\r\n\r\n");
    pollfd answer{waiting, POLLIN, 0};
    EXPECT_EQ(poll(&answer, 1, 500), 0);
    close(first_idle);
    const auto response = test_support::parse_response(test_support::read_to_end(waiting));
    EXPECT_EQ(response.code, 200);
    close(second_idle);

    // The cap derived from the descriptor limit leaves room for what each connection's archive may
    // hold (its socket, two folders, a listing and a lookup of a link) and for the server.
    const std::size_t per_connection = 4 + scripts::os::max_walk_descriptors;
    for (const std::uint64_t limit : {256ULL, 1024ULL, 20'000ULL, 1'048'576ULL}) {
        const std::size_t cap = scripts::connection_cap_for(limit);
        EXPECT_GE(cap, 8u);
        EXPECT_LE(per_connection * cap + 64, limit) << limit;
        EXPECT_GE((per_connection + 1) * cap + 64, limit) << limit;
    }
}

TEST_F(Load, ThreadsOfFinishedConnectionsServeTheNextOnes) {
    start();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(test_support::get(port, "/small.txt").code, 200);
    // A finished connection's thread parks instead of ending, and a later one takes it.
    auto& threads = scripts::ConnectionThreads::instance();
    for (int i = 0; i < 100 && threads.parked_count() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    const std::size_t parked = threads.parked_count();
    EXPECT_GE(parked, 1u);
    EXPECT_LE(parked, scripts::ConnectionThreads::max_parked);
    // Every thread seen while 200 clients come one after another: a few, taken again and again,
    // not one per client.
    std::set<std::string> threads_seen;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(test_support::get(port, "/small.txt").code, 200);
        for (const auto& task : fs::directory_iterator("/proc/self/task"))
            threads_seen.insert(task.path().filename().string());
    }
    EXPECT_LE(threads_seen.size(), 12u);
}

// A crowd larger than the threads kept for the usual load finds its threads again in its next wave
// instead of having them started anew; those left over end soon after it, while the usual number
// stays parked.
TEST_F(Load, ACrowdsThreadsServeItsNextWaveThenEnd) {
    constexpr std::size_t crowd = 150;
    static_assert(crowd > scripts::ConnectionThreads::long_parked &&
                  crowd <= scripts::ConnectionThreads::max_parked);
    if (open_files_limit < 2 * crowd + 100)
        GTEST_SKIP() << "needs " << 2 * crowd + 100 << " open files, may have " << open_files_limit;
    start();
    auto& threads = scripts::ConnectionThreads::instance();
    const auto wait_until = [](const auto& is_done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!is_done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return is_done();
    };
    const auto long_idle_only = [&] {
        return threads.parked_count() <= scripts::ConnectionThreads::long_parked;
    };
    const auto crowd_idle_limit = scripts::ConnectionThreads::crowd_idle_time + 3s;
    // Threads left by earlier tests' crowds end first.
    ASSERT_TRUE(wait_until(long_idle_only, crowd_idle_limit));
    const auto task_count = [] {
        const auto tasks = fs::directory_iterator("/proc/self/task");
        return static_cast<std::size_t>(std::distance(fs::begin(tasks), fs::end(tasks)));
    };
    // Every client of a wave holds its thread with half a request until all of them are in.
    const auto wave = [&] {
        std::vector<int> clients;
        for (std::size_t i = 0; i < crowd; ++i) {
            clients.push_back(test_support::connect_loopback(port));
            // A missing file: the server then opens no file whose descriptor number a client's
            // next socket could take, a reuse that the thread checker cannot see ordered.
            send_text(clients.back(), "GET /missing.txt HTTP/1.0\r\n");
        }
        EXPECT_TRUE(wait_until([&] { return threads.busy_count() >= crowd; }, 20s)) << threads.busy_count();
        const std::size_t tasks_while_in = task_count();
        for (const int client : clients)
            send_text(client, "\r\n");
        for (const int client : clients) {
            EXPECT_EQ(test_support::parse_response(test_support::read_to_end(client)).code, 404);
            close(client);
        }
        return tasks_while_in;
    };
    // More than the usual number stay parked; a slow run (sanitizers) may see the first of the
    // crowd's end before the last have parked.
    const auto crowd_parked = [&] { return !long_idle_only(); };
    wave();
    ASSERT_TRUE(wait_until(crowd_parked, 5s)) << threads.parked_count();
    // The next wave takes them: with only the usual number kept it would start the rest anew. A
    // slow run may lose a few whose idle time ran out while the wave was still coming in.
    const std::size_t tasks_before = task_count();
    EXPECT_LE(wave(), tasks_before + (crowd - scripts::ConnectionThreads::long_parked) / 2);
    EXPECT_TRUE(wait_until(long_idle_only, crowd_idle_limit)) << threads.parked_count();
    EXPECT_EQ(threads.parked_count(), scripts::ConnectionThreads::long_parked);
}

TEST_F(Load, AFloodOfMalformedRequestsLeavesItServing) {
    scripts::HttpSettings settings;
    settings.request_head_deadline = 2s;
    start(settings);
    const std::string garbage = [] {
        std::string bytes(3000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 7919 + 13) % 251);
        return bytes;
    }();
    std::string many_headers = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 200; ++i)
        many_headers += "X-" + std::to_string(i) + ": y\r\n";
    const std::vector<std::string> malformed = {
        garbage,
        "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nX: " + std::string(70000, 'b') + "\r\n\r\n",
        many_headers + "\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        std::string("GET /\0 HTTP/1.1\r\n\r\n", 19),
        "GET /%zz HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nRange: bytes=" + std::string(5000, '-') + "\r\n\r\n",
        "GET / HTTP/1.1\r\nIf-Modified-Since: \xff\xfe\r\n\r\n",
        "\r\n\r\n\r\n",
        "GET / HTTP/1.1\r\n", // half a head, then the client closes
    };
    constexpr int rounds = 30;
    constexpr int batch = 50;
    std::size_t answered = 0;
    std::size_t server_errors = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<int> handles;
        for (int i = 0; i < batch; ++i) {
            const int handle = test_support::connect_loopback(port);
            const int kind = (round * batch + i) % static_cast<int>(malformed.size() + 1);
            if (kind == static_cast<int>(malformed.size())) {
                // Reset at once, before anything is sent.
                const linger reset{1, 0};
                setsockopt(handle, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                close(handle);
                continue;
            }
            send_text(handle, malformed[static_cast<std::size_t>(kind)]);
            shutdown(handle, SHUT_WR);
            handles.push_back(handle);
        }
        for (const int handle : handles) {
            const auto response = test_support::parse_response(test_support::read_to_end(handle));
            answered += response.has_head ? 1 : 0;
            server_errors += response.code >= 500 && response.code != 505 ? 1 : 0;
        }
    }
    EXPECT_GT(answered, static_cast<std::size_t>(rounds * batch / 2));
    EXPECT_EQ(server_errors, 0u);
    const auto response = test_support::get(port, "/small.txt");
    EXPECT_EQ(response.code, 200);
    EXPECT_EQ(response.body, "small file");
}

TEST_F(Load, ClientsThatVanishMidAnswerLeaveItServing) {
    scratch.write("big.bin", std::string(8 << 20, 'x'));
    start();
    // Each client takes a little of a large answer and resets: the server's next send meets a
    // broken connection, which must fail that send and nothing else (no SIGPIPE for the process).
    for (int i = 0; i < 20; ++i) {
        const int handle = test_support::connect_loopback(port);
        send_text(handle, "GET /big.bin HTTP/1.0\r\n\r\n");
        char buffer[4096];
        EXPECT_GT(recv(handle, buffer, sizeof buffer, 0), 0);
        const linger reset{1, 0};
        setsockopt(handle, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(handle);
    }
    const auto response = test_support::get(port, "/small.txt");
    EXPECT_EQ(response.code, 200);
    EXPECT_EQ(response.body, "small file");
}

} // namespace
