// Folder serving: the server controller, the serving worker, the HTTP server and its request
// handler, and the signal "Shutdown". The payloads of "Server Control" and "Server Status" are in
// messages/.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hub/signal_hub.h"
#include "scripts/http/handler.h"
#include "scripts/http/server/tcp_server.h"
#include "scripts/messages/server_control.h"
#include "scripts/messages/server_status.h"

namespace scripts {

struct Shutdown {
    static constexpr std::string_view name = "Shutdown";
};

// The HTTP server that a serving worker opens: every accepted connection is answered on a thread
// of its own.
class ThreadingSimpleServer : public ThreadedHttpServer {
  public:
    using ThreadedHttpServer::ThreadedHttpServer;
};

// Answers each connection from below the working directory and turns each of its log events into
// a "Server Status" log line. Runs on the connection's thread.
class FolderRequestHandler : public StaticFileRequestHandler {
  public:
    using StaticFileRequestHandler::StaticFileRequestHandler;

  protected:
    void log_message(std::string_view format, const std::vector<std::string>& args) override;
};

// The serving worker, one per start: enters the folder, opens the server, runs its serving loop
// until asked to end, closes it, and reports every step on "Server Status". Started with
// start_background, so it lives until its run has ended even when its controller lets go of it.
class MyHTTPThread {
  public:
    // Subscribes to "Shutdown" at once, before the thread starts.
    MyHTTPThread(std::int64_t port, std::string directory);
    MyHTTPThread(const MyHTTPThread&) = delete;
    MyHTTPThread& operator=(const MyHTTPThread&) = delete;

    // Receiver of "Shutdown", on the sending thread: ends the serving loop and waits for it.
    void shutdown_signal();

    // The thread body.
    void run();

    // A stop, from the controller on the sending thread: ends the serving loop and waits until it
    // has ended when the server is open; a worker still opening ends as soon as it has opened.
    void stop();

  private:
    const std::int64_t port;
    const std::string directory;
    // Guards `server` and `is_stop_requested`, and is held only to read or write them: the worker's
    // thread publishes `server`, the sending thread reads it and sets `is_stop_requested`.
    std::mutex server_mutex;
    std::shared_ptr<ThreadingSimpleServer> server;
    // Set by a stop or "Shutdown"; a worker that was still opening then ends as soon as it serves.
    bool is_stop_requested = false;
    // Last member: ends first, so no delivery runs on a worker being torn down.
    hub::Subscription shutdown_subscription;
};

// The server controller: one for the whole run. Carries out "Server Control" commands and
// "Shutdown" on the thread that sends them, and holds the current serving worker.
class MyHTTPServer {
  public:
    // Subscribes to "Shutdown", then to "Server Control"; the creator starts run() with
    // start_background.
    MyHTTPServer();
    MyHTTPServer(const MyHTTPServer&) = delete;
    MyHTTPServer& operator=(const MyHTTPServer&) = delete;

    // Receiver of "Shutdown": ends the current worker's serving loop and lets run() end.
    void shutdown_signal();

    // The thread body: waits, waking at least once a second, until "Shutdown".
    void run();

    // Receiver of "Server Control": one command map.
    void control(const CommandMap& data);

    void start_server(std::int64_t port, const std::string& directory);

  private:
    // The current worker; used only on the sending thread, the GUI thread, so it needs no lock.
    std::shared_ptr<MyHTTPThread> myserver;
    // Written on the sending thread, read by the controller's thread.
    std::atomic<bool> shutdown_now{false};
    std::mutex wake_mutex; // pairs with `wake` so that a "Shutdown" cannot slip past run()'s check
    std::condition_variable wake;
    // Last members: they end first, so no delivery runs on a controller being torn down.
    hub::Subscription shutdown_subscription;
    hub::Subscription control_subscription;
};

} // namespace scripts
