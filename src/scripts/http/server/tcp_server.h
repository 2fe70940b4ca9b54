// A TCP server for HTTP that hands every accepted connection to a request handler on a thread of
// its own, with a serving loop that another thread can end. It serves the folder that is the
// working directory when it is opened, held open as a handle for its whole life.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "scripts/http/settings.h"
#include "scripts/os/folder.h"
#include "scripts/os/socket.h"

namespace scripts {

namespace detail {
struct ConnectionCount;
}

// Answers one accepted connection, on that connection's thread, from `root`, the served folder. A
// plain function: a connection thread may outlive the server that started it, so it must not
// reach back into the server; it shares the folder's handle instead.
using RequestHandlerClass = void (*)(os::Socket connection, const std::string& client_address,
                                     const HttpSettings& settings,
                                     const std::shared_ptr<const os::Folder>& root);

// The RequestHandlerClass that constructs a `Handler` on the connection and calls its handle().
template <class Handler> RequestHandlerClass handler_class() {
    return [](os::Socket connection, const std::string& client_address, const HttpSettings& settings,
              const std::shared_ptr<const os::Folder>& root) {
        Handler handler(std::move(connection), client_address, settings, root);
        handler.handle();
    };
}

class ThreadedHttpServer {
  public:
    // Opens: holds the working directory open as the served folder, then creates the listening
    // socket on `host` (an IPv4 address; empty for all interfaces) and `port`, with address
    // reuse, bound and listening. Throws OsError, or std::out_of_range for a port outside
    // 0..65535; a failed open leaves no socket open.
    ThreadedHttpServer(std::string_view host, std::int64_t port, RequestHandlerClass handler,
                       HttpSettings settings = {});
    ThreadedHttpServer(const ThreadedHttpServer&) = delete;
    ThreadedHttpServer& operator=(const ThreadedHttpServer&) = delete;
    virtual ~ThreadedHttpServer();

    // Whether server_close waits until every connection thread has finished (the default).
    void set_close_waits_for_connections(bool does_wait);

    // The port of the listening socket's own address, the system's choice when 0 was asked for.
    std::uint16_t server_port() const { return port_; }

    // Runs on the calling thread until the end request: waits at most `poll_interval` for a
    // connection, then checks for the end request and returns at once if it was made, without
    // accepting a waiting connection. The end request also cuts a wait short. Serves once: after
    // it has returned, or after server_close, it returns at once. While `max_connections` are
    // served, new ones wait in the listening socket's backlog until one of them ends.
    void serve_forever(std::chrono::milliseconds poll_interval);

    // The end request, from any other thread: marks the loop to end and blocks until it has
    // returned. Made before the loop began, the loop returns as soon as it begins, and this waits
    // for that; made after server_close without a loop, or after the loop returned, it returns at once.
    void shutdown();

    // Marks the loop to end without waiting.
    void request_shutdown();

    // Closes the listening socket, on the thread that ran the loop, after it returned (or instead
    // of running it). Connections already handed on go on; see set_close_waits_for_connections.
    void server_close();

  private:
    enum class LoopState { not_begun, serving, returned };

    void accept_waiting_connections();
    bool is_at_cap();
    void hand_off(os::Socket connection, std::string client_address);
    void mark_returned();

    const RequestHandlerClass handler_;
    const HttpSettings settings_;
    const std::shared_ptr<const os::Folder> root_;
    const std::size_t max_connections_;
    os::Socket listener_; // used by the serving thread only
    std::uint16_t port_ = 0;
    os::Waker waker_;
    std::atomic<bool> is_end_requested_{false};
    std::mutex loop_mutex_; // guards loop_state_
    std::condition_variable loop_returned_;
    LoopState loop_state_ = LoopState::not_begun;
    std::atomic<bool> does_close_wait_{true};
    // Shared with the connection threads, which may outlive the server.
    std::shared_ptr<detail::ConnectionCount> connections_;
};

} // namespace scripts
