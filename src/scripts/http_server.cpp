// The server controller, the serving worker and the request handler's log hook.
#include "scripts/http_server.h"

#include <chrono>
#include <exception>

#include "scripts/background_thread.h"
#include "scripts/http/protocol/host_names.h"
#include "scripts/os/files.h"

namespace scripts {

namespace {

constexpr auto poll_interval = std::chrono::seconds(1);
constexpr auto controller_wake_period = std::chrono::seconds(1);

void send_status(StatusMap data) {
    hub::send(ServerStatus{std::move(data)});
}

} // namespace

void FolderRequestHandler::log_message(std::string_view format, const std::vector<std::string>& args) {
    // "%s - - [%s] %s" filled in one string, which moves into the message: no copy on the way.
    std::string line;
    line.reserve(256); // a usual line whole, in one allocation
    line += address_string();
    line += " - - [";
    line += log_date_time_string();
    line += "] ";
    append_filled_format(line, format, args);
    send_status(log_status(std::move(line)));
}

MyHTTPThread::MyHTTPThread(std::int64_t port_, std::string directory_)
    : port(port_), directory(std::move(directory_)),
      shutdown_subscription(hub::subscribe<Shutdown>([this](const Shutdown&) { shutdown_signal(); })) {}

void MyHTTPThread::shutdown_signal() {
    stop();
}

void MyHTTPThread::stop() {
    std::shared_ptr<ThreadingSimpleServer> opened;
    {
        // Flag and server change together, so a stop that races with the opening is never lost:
        // either the server is here already, or the worker finds the flag when it publishes it.
        std::lock_guard lock(server_mutex);
        is_stop_requested = true;
        opened = server;
    }
    if (opened)
        opened->shutdown();
}

void MyHTTPThread::run() {
    std::shared_ptr<ThreadingSimpleServer> opened;
    try {
        os::change_directory(directory);
        // Asked of the name service here rather than by the first request, which would wait for it.
        this_computer_names();
        opened = std::make_shared<ThreadingSimpleServer>("", port, handler_class<FolderRequestHandler>());
        bool is_stopped_early = false;
        {
            std::lock_guard lock(server_mutex);
            server = opened;
            is_stopped_early = is_stop_requested;
        }
        // A stop (or "Shutdown") that came while we were opening found no server to make the end
        // request on, and only left the flag. Serving on would leave a worker nobody stops, so the
        // loop returns as soon as it begins and the usual stop messages follow.
        if (is_stopped_early)
            opened->request_shutdown();
        opened->set_close_waits_for_connections(false);
    } catch (const std::exception& failure) {
        // Opening failed; nothing is open. Report it and end.
        try {
            send_status(failure_status(failure.what()));
            send_status(stopped_status());
        } catch (...) {
            // A receiver failed; there is nobody left to tell.
        }
        return;
    }

    try {
        const std::uint16_t bound_port = opened->server_port();
        send_status(log_status("Server started on port " + std::to_string(bound_port) + " ...."));
        send_status(port_status(bound_port));
        opened->serve_forever(poll_interval);
    } catch (...) {
        // A receiver failed before the loop ended: stop serving, but still close and report.
    }
    try {
        send_status(log_status("Server stopping...."));
    } catch (...) {
    }
    // Also releases an end request waiting for a loop that never ran.
    opened->server_close();
    try {
        send_status(log_status("Server stopped, no new requests will be served."));
        send_status(stopped_status());
    } catch (...) {
    }
}

MyHTTPServer::MyHTTPServer()
    : shutdown_subscription(hub::subscribe<Shutdown>([this](const Shutdown&) { shutdown_signal(); })),
      control_subscription(
          hub::subscribe<ServerControl>([this](const ServerControl& c) { control(c.data); })) {}

void MyHTTPServer::shutdown_signal() {
    {
        std::lock_guard lock(wake_mutex);
        shutdown_now = true;
    }
    wake.notify_all();
    if (myserver)
        myserver->stop();
    myserver.reset();
}

void MyHTTPServer::run() {
    std::unique_lock lock(wake_mutex);
    while (!shutdown_now)
        wake.wait_for(lock, controller_wake_period);
}

void MyHTTPServer::control(const CommandMap& data) {
    // A map that is no command is ignored.
    const auto command = read_command(data);
    if (!command)
        return;
    if (const auto* start = std::get_if<StartCommand>(&*command)) {
        start_server(start->port, start->directory);
    } else if (myserver) {
        myserver->stop();
        myserver.reset();
    }
}

void MyHTTPServer::start_server(std::int64_t port, const std::string& directory) {
    myserver = std::make_shared<MyHTTPThread>(port, directory);
    // Abandoned at exit: the worker never holds the process open.
    start_background(myserver);
}

} // namespace scripts
