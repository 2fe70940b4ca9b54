// The threaded TCP server: listening socket, serving loop, end request, connection threads.
#include "scripts/http/server/tcp_server.h"

#include <stdexcept>
#include <thread>

#include "scripts/http/server/connection_threads.h"
#include "scripts/messages/server_control.h"
#include "scripts/os/system.h"

namespace scripts {

// How many connections are being served; for the cap on them and for a close that waits for them.
struct detail::ConnectionCount {
    std::mutex mutex;                // guards live
    std::condition_variable changed; // a connection ended, or the serving loop is asked to end
    std::size_t live = 0;

    void add() {
        std::lock_guard lock(mutex);
        ++live;
    }
    void remove() {
        {
            std::lock_guard lock(mutex);
            --live;
        }
        changed.notify_all();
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
    std::shared_ptr<const os::Folder> root;
    std::shared_ptr<detail::ConnectionCount> count;
};

void* run_connection(void* argument) {
    // SIGPIPE is blocked here already: the thread inherits the mask of the serving loop's thread.
    std::unique_ptr<ConnectionJob> job(static_cast<ConnectionJob*>(argument));
    try {
        job->handler(std::move(job->socket), job->client_address, job->settings, job->root);
    } catch (...) {
        // A handler that failed costs only its own connection, which closes here.
    }
    job->count->remove();
    return nullptr;
}

std::uint16_t checked_port(std::int64_t port) {
    if (port < 0 || port > max_port)
        throw std::out_of_range("Port " + std::to_string(port) +
                                " is out of range: the port must lie in 0.." + std::to_string(max_port));
    return static_cast<std::uint16_t>(port);
}

constexpr auto out_of_resources_pause = std::chrono::milliseconds(100);
// Connections taken per wake-up before the loop checks for the end request again.
constexpr int max_accepts_per_wake = 64;

} // namespace

ThreadedHttpServer::ThreadedHttpServer(std::string_view host, std::int64_t port, RequestHandlerClass handler,
                                       HttpSettings settings)
    : handler_(handler), settings_(settings),
      root_(std::make_shared<const os::Folder>(os::open_served_folder("."))),
      max_connections_(settings.max_connections != 0 ? settings.max_connections
                                                     : connection_cap_for(os::open_files_limit())),
      listener_(os::open_listener(host, checked_port(port))), port_(os::local_port(listener_)),
      connections_(std::make_shared<detail::ConnectionCount>()) {}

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
        if (is_at_cap()) {
            // New connections wait in the backlog, where the system holds them, until one ends.
            std::unique_lock lock(connections_->mutex);
            connections_->changed.wait_for(lock, poll_interval, [&] {
                return connections_->live < max_connections_ || is_end_requested_;
            });
            continue;
        }
        const auto result = os::wait_for_connection(listener_, waker_, poll_interval);
        if (is_end_requested_)
            break;
        if (result == os::WaitResult::connection_waiting)
            accept_waiting_connections();
    }
    mark_returned();
}

void ThreadedHttpServer::accept_waiting_connections() {
    int accepted = 0;
    std::chrono::steady_clock::time_point last_accepted;
    while (accepted < max_accepts_per_wake && !is_end_requested_ && !is_at_cap()) {
        os::Socket connection;
        std::string client_address;
        switch (os::accept_connection(listener_, connection, client_address)) {
        case os::AcceptResult::accepted:
            hand_off(std::move(connection), std::move(client_address));
            ++accepted;
            last_accepted = std::chrono::steady_clock::now();
            break;
        case os::AcceptResult::none_waiting:
            // Under a stream of connections the next one is usually microseconds away: looking
            // for it a little, yielding the processor, costs less than a sleep in the wait and
            // the wake-up after it.
            if (accepted == 0 ||
                std::chrono::steady_clock::now() - last_accepted >= next_connection_look_time)
                return;
            std::this_thread::yield();
            break;
        case os::AcceptResult::out_of_resources:
            // The connection stays queued and the socket readable: pause instead of spinning, but
            // still wake at once for the end request.
            os::wait_for_wake(waker_, out_of_resources_pause);
            return;
        }
    }
}

bool ThreadedHttpServer::is_at_cap() {
    std::lock_guard lock(connections_->mutex);
    return connections_->live >= max_connections_;
}

void ThreadedHttpServer::hand_off(os::Socket connection, std::string client_address) {
    connections_->add();
    auto job = std::make_unique<ConnectionJob>(ConnectionJob{std::move(connection), std::move(client_address),
                                                             handler_, settings_, root_, connections_});
    // Abandoned at exit: a connection still being served is cut off when the process ends.
    if (ConnectionThreads::instance().run(settings_.connection_stack_bytes, &run_connection, job.get())) {
        static_cast<void>(job.release()); // the thread owns it now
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
    {
        // Under the count's lock, so that a loop waiting at the cap cannot miss it.
        std::lock_guard lock(connections_->mutex);
        is_end_requested_ = true;
    }
    connections_->changed.notify_all();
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
        connections_->changed.wait(lock, [&] { return connections_->live == 0; });
    }
}

} // namespace scripts
