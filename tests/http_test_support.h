// What the serving side's tests share: a scratch folder, the loopback client, the recorder of
// "Server Status" messages, and a server answering on loopback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "loopback_client.h"
#include "scratch_folder.h"
#include "scripts/http_server.h"
#include "status_recorder.h"

namespace test_support {

// A server answering from the working directory on 127.0.0.1, on a port of the system's choice,
// its serving loop on a thread of its own, until it is destroyed.
class LoopbackServer {
  public:
    explicit LoopbackServer(const scripts::HttpSettings& settings = {})
        : server_(std::make_shared<scripts::ThreadingSimpleServer>(
              "127.0.0.1", 0, scripts::handler_class<scripts::FolderRequestHandler>(), settings)),
          serving_([this] { server_->serve_forever(std::chrono::seconds(1)); }) {}

    ~LoopbackServer() {
        stop_serving();
        if (!is_closed_)
            server_->server_close();
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return server_->server_port(); }

    // Ends the serving loop; connections under way go on.
    void stop_serving() {
        if (serving_.joinable()) {
            server_->shutdown();
            serving_.join();
        }
    }

    // The close that waits for the connection threads, on a thread of its own, so that a test
    // can bound how long it waits.
    std::future<void> close_async() {
        stop_serving();
        is_closed_ = true;
        return std::async(std::launch::async, [server = server_] { server->server_close(); });
    }

  private:
    std::shared_ptr<scripts::ThreadingSimpleServer> server_;
    std::thread serving_;
    bool is_closed_ = false;
};

// A test whose working directory is a folder "served" in a scratch folder, with a server answering
// from it on loopback once the test starts one.
class ServedFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        served = scratch.folder("served");
        std::filesystem::current_path(served);
    }

    void start(scripts::HttpSettings settings = {}) {
        settings.linger = std::chrono::milliseconds(200);
        server.emplace(settings);
        port = server->port();
    }

    ScratchFolder scratch;
    std::filesystem::path served;
    StatusRecorder recorder;
    std::optional<LoopbackServer> server;
    std::uint16_t port = 0;
};

} // namespace test_support
