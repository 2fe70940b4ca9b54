// The threaded TCP server: listening socket, serving loop, end request, connection threads.
#include "scripts/http/tcp_server.h"

#include <stdexcept>

#include "scripts/os/system.h"

namespace scripts {

// How many connection threads are still running; for a close that waits for them.
struct detail::ConnectionCount {
    std::mutex mutex; // guards live
    std::condition_variable none_left;
    std::size_t live = 0;

    void add() {
        std::lock_guard lock(mutex);
        ++live;
    }
    void remove() {
        std::lock_guard lock(mutex);
        --live;
        none_left.notify_all();
    }
};

namespace {

// What one connection thread owns. The thread is abandoned at exit: it only touches this, the
// hub and constant tables, all of which outlive it.
struct ConnectionJob {
    os::Socket socket;
    std::string client_address;
    RequestHandlerClass handler;
    HttpSettings settings;
    std::shared_ptr<detail::ConnectionCount> count;
};

void* run_connection(void* argument) {
    // SIGPIPE is blocked here already: the thread inherits the mask of the serving loop's thread.
    std::unique_ptr<ConnectionJob> job(static_cast<ConnectionJob*>(argument));
    try {
        job->handler(std::move(job->socket), job->client_address, job->settings);
    } catch (...) {
        // A handler that failed costs only its own connection, which closes here.
    }
    job->count->remove();
    return nullptr;
}

std::uint16_t checked_port(std::int64_t port) {
    if (port < 0 || port > 65535)
        throw std::out_of_range("Port " + std::to_string(port) +
                                " is out of range: the port must lie in 0..65535");
    return static_cast<std::uint16_t>(port);
}

constexpr auto out_of_resources_pause = std::chrono::milliseconds(100);
// Connections taken per wake-up before the loop checks for the end request again.
constexpr int max_accepts_per_wake = 64;

} // namespace

ThreadedHttpServer::ThreadedHttpServer(std::string_view host, std::int64_t port, RequestHandlerClass handler,
                                       HttpSettings settings)
    : handler_(handler), settings_(settings), listener_(os::open_listener(host, checked_port(port))),
      port_(os::local_port(listener_)), connections_(std::make_shared<detail::ConnectionCount>()) {}

ThreadedHttpServer::~ThreadedHttpServer() = default;

void ThreadedHttpServer::set_close_waits_for_connections(bool does_wait) {
    does_close_wait_ = does_wait;
}

void ThreadedHttpServer::serve_forever(std::chrono::milliseconds poll_interval) {
    {
        std::lock_guard lock(loop_mutex_);
        if (loop_state_ != LoopState::not_begun)
            return;
        loop_state_ = LoopState::serving;
    }
    // Once here rather than in every connection thread, which inherits it: a send to a peer that
    // went away fails instead of ending the process.
    os::ignore_broken_pipe_on_this_thread();
    while (!is_end_requested_) {
        const auto result = os::wait_for_connection(listener_, waker_, poll_interval);
        if (is_end_requested_)
            break;
        if (result == os::WaitResult::connection_waiting)
            accept_waiting_connections();
    }
    mark_returned();
}

void ThreadedHttpServer::accept_waiting_connections() {
    for (int i = 0; i < max_accepts_per_wake && !is_end_requested_; ++i) {
        os::Socket connection;
        std::string client_address;
        switch (os::accept_connection(listener_, connection, client_address)) {
        case os::AcceptResult::accepted:
            hand_off(std::move(connection), std::move(client_address));
            break;
        case os::AcceptResult::none_waiting:
            return;
        case os::AcceptResult::out_of_resources:
            // The connection stays queued and the socket readable: pause instead of spinning, but
            // still wake at once for the end request.
            os::wait_for_wake(waker_, out_of_resources_pause);
            return;
        }
    }
}

void ThreadedHttpServer::hand_off(os::Socket connection, std::string client_address) {
    connections_->add();
    auto job = std::make_unique<ConnectionJob>(
        ConnectionJob{std::move(connection), std::move(client_address), handler_, settings_, connections_});
    // Abandoned at exit: a connection still being served is cut off when the process ends.
    if (os::start_detached_thread(settings_.connection_stack_bytes, &run_connection, job.get())) {
        job.release(); // the thread owns it now
        return;
    }
    // No thread could be made: this connection is dropped, the server goes on.
    connections_->remove();
}

void ThreadedHttpServer::mark_returned() {
    std::lock_guard lock(loop_mutex_);
    loop_state_ = LoopState::returned;
    loop_returned_.notify_all();
}

void ThreadedHttpServer::request_shutdown() {
    is_end_requested_ = true;
    waker_.wake();
}

void ThreadedHttpServer::shutdown() {
    request_shutdown();
    std::unique_lock lock(loop_mutex_);
    loop_returned_.wait(lock, [&] { return loop_state_ == LoopState::returned; });
}

void ThreadedHttpServer::server_close() {
    {
        std::lock_guard lock(loop_mutex_);
        if (loop_state_ == LoopState::not_begun) {
            // The loop will never run now; release anybody waiting for it.
            loop_state_ = LoopState::returned;
            loop_returned_.notify_all();
        }
    }
    listener_.close();
    if (does_close_wait_) {
        std::unique_lock lock(connections_->mutex);
        connections_->none_left.wait(lock, [&] { return connections_->live == 0; });
    }
}

} // namespace scripts
