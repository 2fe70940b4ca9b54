// The serving side through the signal hub: the controller's commands, the worker's message
// sequences, failed starts, stops and "Shutdown"; and the serving loop's end request and close.
#include "scripts/http_server.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "http_test_support.h"
#include "message_samples.h"
#include "scripts/background_thread.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scripts::CommandMap;
using scripts::ServerControl;
using scripts::Shutdown;
using scripts::StatusKind;
using scripts::StatusMap;

bool is_request_line(const StatusMap& status) {
    const auto log = scripts::read_status(status).find(StatusKind::log);
    return log && log->text.find(" - - [") != std::string_view::npos;
}

// The worker's own messages, without the request log lines of connection threads.
std::vector<StatusMap> worker_messages(const test_support::StatusRecorder& recorder) {
    std::vector<StatusMap> messages;
    for (const auto& status : recorder.statuses())
        if (!is_request_line(status))
            messages.push_back(status);
    return messages;
}

std::vector<StatusMap> serving_sequence(const std::string& port) {
    return {scripts::log_status("Server started on port " + port + " ...."),
            scripts::port_status(static_cast<std::uint16_t>(std::stoi(port))),
            scripts::log_status("Server stopping...."),
            scripts::log_status("Server stopped, no new requests will be served."),
            scripts::stopped_status()};
}

// The port that a worker's message sequence announced.
std::string announced_port(const std::vector<StatusMap>& messages) {
    for (const auto& status : messages)
        if (const auto port = scripts::read_status(status).find(StatusKind::port))
            return std::string(port->text);
    return "0";
}

void send_command(CommandMap data) {
    hub::send(ServerControl{std::move(data)});
}

void start(std::int64_t port, const std::string& directory) {
    send_command(scripts::start_command(port, directory));
}

// Sends a stop and tells how long the sending thread was held.
std::chrono::steady_clock::duration stop() {
    const auto before = std::chrono::steady_clock::now();
    send_command(scripts::stop_command());
    return std::chrono::steady_clock::now() - before;
}

std::string real(const fs::path& path) {
    return fs::canonical(path).string();
}

// A controller on a thread of the test's own, so that the test can see its run end; a served
// folder with one file; a recorder of every status.
class Controller : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch.write("served/hello.txt", "hello");
        served = real(scratch.path() / "served");
        controller = std::make_shared<scripts::MyHTTPServer>();
        controller_run = std::async(std::launch::async, [c = controller] { c->run(); });
    }

    void TearDown() override {
        hub::send(Shutdown{});
        EXPECT_EQ(controller_run.wait_for(3s), std::future_status::ready);
    }

    // Waits for the port status of the `count`-th start and returns the port.
    std::string wait_for_port(std::size_t count = 1) {
        EXPECT_TRUE(recorder.wait_for(StatusKind::port, count));
        const auto ports = recorder.texts_of(StatusKind::port);
        return ports.size() >= count ? ports[count - 1] : "";
    }

    test_support::ScratchFolder scratch;
    std::string served;
    test_support::StatusRecorder recorder;
    std::shared_ptr<scripts::MyHTTPServer> controller;
    std::future<void> controller_run;
};

TEST_F(Controller, StartServesTheFolderAndStopReportsInOrder) {
    start(0, served);
    const std::string port = wait_for_port();
    ASSERT_NE(port, "0");
    EXPECT_EQ(real(fs::current_path()), served);

    const auto response = test_support::get(static_cast<std::uint16_t>(std::stoi(port)), "/hello.txt");
    EXPECT_EQ(response.code, 200);
    EXPECT_EQ(response.body, "hello");
    // The client's address as the system gave it, each of its four numbers in its place.
    EXPECT_EQ(test_support::parse_response(
                  test_support::round_trip_from("127.10.200.3", static_cast<std::uint16_t>(std::stoi(port)),
                                                "GET /hello.txt HTTP/1.0\r\n\r\n"))
                  .code,
              200);

    // The poll interval is a second; the end request wakes the loop at once.
    EXPECT_LT(stop(), 500ms);
    ASSERT_TRUE(recorder.wait_for(StatusKind::stopped));
    EXPECT_EQ(worker_messages(recorder), serving_sequence(port));
    const auto lines = recorder.log_lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(lines[1].starts_with("127.0.0.1 - - ["));
    EXPECT_TRUE(lines[1].ends_with("] \"GET /hello.txt HTTP/1.1\" 200 -"));
    EXPECT_TRUE(lines[2].starts_with("127.10.200.3 - - [")) << lines[2];
    // The listening socket is closed: a late connection is not served.
    EXPECT_FALSE(test_support::is_accepting(static_cast<std::uint16_t>(std::stoi(port))));
}

TEST_F(Controller, FailedStartsReportErrorThenStoppedAndNothingElse) {
    scripts::ThreadingSimpleServer occupant("", 0, scripts::handler_class<scripts::FolderRequestHandler>());
    const auto busy_port = static_cast<std::int64_t>(occupant.server_port());
    const std::string missing = (scratch.path() / "no such folder").string();
    const std::string elsewhere = real(scratch.folder("elsewhere"));

    struct Case {
        std::string name;
        std::int64_t port;
        std::string directory;
        std::string message_part;
        std::string working_directory_after;
    };
    const std::vector<Case> cases = {
        {"port in use", busy_port, served, "[Errno 98] ", served},
        {"missing folder", 0, missing, "[Errno 2] No such file or directory: '" + missing + "'", served},
        {"port -1", -1, elsewhere, "the port must lie in 0..65535", elsewhere},
        {"port 65536", 65536, served, "the port must lie in 0..65535", served},
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.port, c.directory);
        ASSERT_TRUE(recorder.wait_for(StatusKind::stopped, ++seen));
        const auto statuses = recorder.statuses();
        ASSERT_EQ(statuses.size(), 2 * seen);
        const StatusMap& error = statuses[statuses.size() - 2];
        const auto failure = scripts::read_status(error).find(StatusKind::failure);
        ASSERT_TRUE(failure.has_value());
        const std::string message(failure->text);
        EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
        EXPECT_EQ(error, scripts::failure_status(message));
        EXPECT_EQ(statuses.back(), scripts::stopped_status());
        EXPECT_EQ(real(fs::current_path()), c.working_directory_after);
        // The window answers the error with a stop, which only lets the failed worker go.
        stop();
        EXPECT_EQ(recorder.statuses().size(), 2 * seen);
    }
}

TEST_F(Controller, StopsWithoutWorkerDoNothingAndTheSamePortStartsAgainRightAway) {
    stop();
    start(0, served);
    const std::string port = wait_for_port();
    stop();
    stop();
    ASSERT_TRUE(recorder.wait_for(StatusKind::stopped));
    start(std::stoll(port), served);
    EXPECT_EQ(wait_for_port(2), port);
    stop();
    ASSERT_TRUE(recorder.wait_for(StatusKind::stopped, 2));
    auto expected = serving_sequence(port);
    const auto again = serving_sequence(port);
    expected.insert(expected.end(), again.begin(), again.end());
    EXPECT_EQ(worker_messages(recorder), expected);
}

TEST_F(Controller, CommandsWithoutAKnownServerValueAreIgnored) {
    start(0, served);
    const auto port = static_cast<std::uint16_t>(std::stoi(wait_for_port()));
    for (const auto& command : test_support::not_commands())
        send_command(command);
    EXPECT_EQ(recorder.statuses().size(), 2u);
    EXPECT_EQ(test_support::get(port, "/hello.txt").body, "hello");
}

TEST_F(Controller, ShutdownWhileServingEndsTheLoopAndTheControllerThread) {
    start(0, served);
    const std::string port = wait_for_port();
    const auto before = std::chrono::steady_clock::now();
    hub::send(Shutdown{});
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    EXPECT_EQ(controller_run.wait_for(1500ms), std::future_status::ready);
    ASSERT_TRUE(recorder.wait_for(StatusKind::stopped));
    EXPECT_EQ(worker_messages(recorder), serving_sequence(port));
}

TEST_F(Controller, ShutdownWithoutWorkerEndsTheControllerThreadAndSendsNothing) {
    hub::send(Shutdown{});
    EXPECT_EQ(controller_run.wait_for(1500ms), std::future_status::ready);
    EXPECT_TRUE(recorder.statuses().empty());
}

TEST_F(Controller, StopRightAfterStartStillEndsTheWorker) {
    start(0, served);
    stop();
    ASSERT_TRUE(recorder.wait_for(StatusKind::stopped));
    const auto messages = worker_messages(recorder);
    const std::string port = announced_port(messages);
    EXPECT_EQ(messages, serving_sequence(port));
    EXPECT_FALSE(test_support::is_accepting(static_cast<std::uint16_t>(std::stoi(port))));
}

TEST_F(Controller, AResponseUnderWayIsSentToItsEndAfterTheStop) {
    const std::string content(32 * 1024 * 1024, 'x');
    scratch.write("served/big.bin", content);
    start(0, served);
    const auto port = static_cast<std::uint16_t>(std::stoi(wait_for_port()));

    const int handle = test_support::connect_loopback(port);
    const std::string request = "GET /big.bin HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(handle, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    char buffer[4096];
    const auto first = recv(handle, buffer, sizeof buffer, 0);
    ASSERT_GT(first, 0);

    // The connection thread is blocked on our full window; the stop neither waits for it nor cuts it.
    EXPECT_LT(stop(), 500ms);
    ASSERT_TRUE(recorder.wait_for(StatusKind::stopped));
    const auto response = test_support::parse_response(std::string(buffer, static_cast<std::size_t>(first)) +
                                                       test_support::read_to_end(handle));
    EXPECT_EQ(response.code, 200);
    EXPECT_TRUE(response.body == content);
}

TEST(Worker, AStopBeforeItHasOpenedEndsItAsSoonAsItServes) {
    test_support::ScratchFolder scratch;
    test_support::StatusRecorder recorder;
    auto worker = std::make_shared<scripts::MyHTTPThread>(0, scratch.path().string());
    worker->stop(); // no server yet: the end request cannot be made now
    scripts::start_background(worker);
    ASSERT_TRUE(recorder.wait_for(StatusKind::stopped));
    const auto messages = worker_messages(recorder);
    EXPECT_EQ(messages, serving_sequence(announced_port(messages)));
}

TEST(Worker, LivesOnWhileItsThreadRunsAndHearsShutdown) {
    test_support::ScratchFolder scratch;
    test_support::StatusRecorder recorder;
    {
        auto worker = std::make_shared<scripts::MyHTTPThread>(0, scratch.path().string());
        scripts::start_background(worker);
    } // let go of at once, as a controller does at a stop
    ASSERT_TRUE(recorder.wait_for(StatusKind::port));
    hub::send(Shutdown{});
    ASSERT_TRUE(recorder.wait_for(StatusKind::stopped));
    EXPECT_EQ(worker_messages(recorder).size(), 5u);
}

// The serving loop and its end request, on the HTTP server alone.
class ServingLoop : public ::testing::Test {
  protected:
    void SetUp() override { fs::current_path(scratch.path()); }

    std::shared_ptr<scripts::ThreadingSimpleServer> open(scripts::HttpSettings settings = {}) {
        return std::make_shared<scripts::ThreadingSimpleServer>(
            "127.0.0.1", 0, scripts::handler_class<scripts::FolderRequestHandler>(), settings);
    }

    test_support::ScratchFolder scratch;
};

TEST_F(ServingLoop, EndRequestWakesTheWaitAtOnce) {
    auto server = open();
    std::thread loop([&] { server->serve_forever(10s); });
    ASSERT_TRUE(test_support::is_accepting(server->server_port()));
    const auto before = std::chrono::steady_clock::now();
    server->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    loop.join();
    server->shutdown(); // after the loop returned: at once
    server->server_close();
}

TEST_F(ServingLoop, EndRequestBeforeTheLoopBeganWaitsUntilItHasBegunAndReturned) {
    auto server = open();
    auto ended = std::async(std::launch::async, [&] { server->shutdown(); });
    EXPECT_EQ(ended.wait_for(100ms), std::future_status::timeout);
    const auto before = std::chrono::steady_clock::now();
    server->serve_forever(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
    server->server_close();
}

TEST_F(ServingLoop, CloseInsteadOfTheLoopReleasesAWaitingEndRequest) {
    auto server = open();
    auto ended = std::async(std::launch::async, [&] { server->shutdown(); });
    server->server_close();
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
    server->serve_forever(10s); // returns at once: the server is closed
}

TEST_F(ServingLoop, CloseWaitsForConnectionsOnlyWhenAskedTo) {
    scripts::HttpSettings settings;
    settings.request_head_deadline = 1500ms;
    for (const bool does_wait : {false, true}) {
        SCOPED_TRACE(does_wait);
        test_support::StatusRecorder recorder;
        auto server = open(settings);
        server->set_close_waits_for_connections(does_wait);
        std::thread loop([&] { server->serve_forever(1s); });
        // A client that stops halfway through its request keeps its connection thread busy until
        // the head deadline, which answers it 408.
        const int silent = test_support::connect_loopback(server->server_port());
        ASSERT_EQ(send(silent, "GET / HT", 8, MSG_NOSIGNAL), 8);
        auto answer = std::async(std::launch::async, [silent] {
            return test_support::parse_response(test_support::read_to_end(silent)).code;
        });
        // Connections are accepted in order: once a later one is answered, the silent one has
        // been handed to its thread.
        EXPECT_EQ(test_support::get(server->server_port(), "/").code, 200);
        server->shutdown();
        loop.join();
        server->server_close();
        // The handler logs its answer before it ends, so after a waiting close the line is there.
        const auto lines = recorder.log_lines();
        const bool is_answered = std::any_of(lines.begin(), lines.end(),
                                             [](const auto& line) { return line.ends_with("\" 408 -"); });
        EXPECT_EQ(is_answered, does_wait);
        EXPECT_EQ(answer.get(), 408);
    }
}

} // namespace
