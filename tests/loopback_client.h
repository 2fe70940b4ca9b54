// The tests' one loopback client, on POSIX sockets or Winsock: connect to 127.0.0.1, send a request
// as it is, read the answer to its end and parse it; and ports held busy or found free.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "scripts/ascii.h"

namespace test_support {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline constexpr SocketHandle no_socket = INVALID_SOCKET;
inline void close_socket(SocketHandle handle) {
    closesocket(handle);
}
#else
using SocketHandle = int;
inline constexpr SocketHandle no_socket = -1;
inline void close_socket(SocketHandle handle) {
    close(handle);
}
#endif

namespace detail {

// A new TCP socket; Winsock is started first, once per process.
inline SocketHandle new_tcp_socket() {
#ifdef _WIN32
    static const int started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0)
        throw std::runtime_error("WSAStartup failed");
    return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#else
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

// Every receive and send on `handle` gives up after `timeout`.
inline void set_timeouts(SocketHandle handle, std::chrono::milliseconds timeout) {
#ifdef _WIN32
    const auto value = static_cast<DWORD>(timeout.count());
#else
    const timeval value{static_cast<time_t>(timeout.count() / 1000),
                        static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
#endif
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
    setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&value), sizeof value);
}

inline sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline bool connect_to(SocketHandle handle, std::uint16_t port) {
    const sockaddr_in address = loopback_address(port);
    return connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace detail

// Owns one socket.
class ClientSocket {
  public:
    explicit ClientSocket(SocketHandle handle) : handle_(handle) {}
    ~ClientSocket() {
        if (handle_ != no_socket)
            close_socket(handle_);
    }
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;
    SocketHandle get() const { return handle_; }

  private:
    SocketHandle handle_;
};

// A socket connected to 127.0.0.1:port whose receives and sends give up after `timeout`; throws
// when nobody accepts.
inline SocketHandle connect_loopback(std::uint16_t port,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const SocketHandle handle = detail::new_tcp_socket();
    detail::set_timeouts(handle, timeout);
    if (!detail::connect_to(handle, port)) {
        close_socket(handle);
        throw std::runtime_error("connect failed");
    }
    return handle;
}

// The same with a receive buffer of about `receive_buffer_bytes` (set before the connect, so that
// the window follows it): the server can then run only a little ahead of what has been read.
inline SocketHandle
connect_loopback_with_receive_buffer(std::uint16_t port, int receive_buffer_bytes,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const SocketHandle handle = detail::new_tcp_socket();
    setsockopt(handle, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receive_buffer_bytes),
               sizeof receive_buffer_bytes);
    detail::set_timeouts(handle, timeout);
    if (!detail::connect_to(handle, port)) {
        close_socket(handle);
        throw std::runtime_error("connect failed");
    }
    return handle;
}

// Reads until the peer closes (or the time-out strikes); the socket stays open, for a look at its
// state.
inline std::string receive_until_closed(SocketHandle handle) {
    std::string received;
    std::vector<char> buffer(64 * 1024);
    for (int n; (n = static_cast<int>(recv(handle, buffer.data(), static_cast<int>(buffer.size()), 0))) > 0;)
        received.append(buffer.data(), static_cast<std::size_t>(n));
    return received;
}

// The same, then closes the socket.
inline std::string read_to_end(SocketHandle handle) {
    std::string received = receive_until_closed(handle);
    close_socket(handle);
    return received;
}

// One exchange with 127.0.0.1:port: sends `request` as it is, reads until the server closes.
inline std::string round_trip(std::uint16_t port, const std::string& request) {
    const SocketHandle handle = connect_loopback(port);
#ifdef _WIN32
    constexpr int send_flags = 0;
#else
    constexpr int send_flags = MSG_NOSIGNAL;
#endif
    std::size_t sent = 0;
    while (sent < request.size()) {
        const auto n =
            send(handle, request.data() + sent, static_cast<int>(request.size() - sent), send_flags);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    return read_to_end(handle);
}

// As round_trip, from `source`, another address of the loopback network 127.0.0.0/8.
inline std::string round_trip_from(const std::string& source, std::uint16_t port,
                                   const std::string& request) {
    const SocketHandle handle = detail::new_tcp_socket();
    detail::set_timeouts(handle, std::chrono::seconds(10));
    sockaddr_in from = detail::loopback_address(0);
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    if (bind(handle, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        !detail::connect_to(handle, port) ||
        send(handle, request.data(), static_cast<int>(request.size()), 0) !=
            static_cast<int>(request.size())) {
        close_socket(handle);
        throw std::runtime_error("cannot reach the port from " + source);
    }
    return read_to_end(handle);
}

// Whether anybody accepts a TCP connection on 127.0.0.1:port.
inline bool is_accepting(std::uint16_t port) {
    const ClientSocket client(detail::new_tcp_socket());
    return detail::connect_to(client.get(), port);
}

struct Response {
    int code = 0;                               // 0: no HTTP answer at all
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    bool has_head = false;
};

inline Response parse_response(const std::string& raw) {
    Response response;
    const auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos || raw.compare(0, 9, "HTTP/1.0 ") != 0)
        return response;
    response.has_head = true;
    response.code = std::stoi(raw.substr(9, 3));
    std::size_t line_start = raw.find("\r\n") + 2;
    while (line_start < head_end) {
        const auto line_end = raw.find("\r\n", line_start);
        const std::string line = raw.substr(line_start, line_end - line_start);
        const auto colon = line.find(':');
        const std::string name = line.substr(0, colon);
        response.headers[scripts::ascii_lower(name)] = line.substr(line.find_first_not_of(' ', colon + 1));
        line_start = line_end + 2;
    }
    response.body = raw.substr(head_end + 4);
    return response;
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request with headers of the caller's own.
inline Response get_with(std::uint16_t port, const std::string& target, const HeaderList& headers,
                         const std::string& method = "GET") {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n";
    for (const auto& [name, value] : headers)
        request.append(name).append(": ").append(value).append("\r\n");
    return parse_response(round_trip(port, request + "\r\n"));
}

inline Response get(std::uint16_t port, const std::string& target, const std::string& method = "GET") {
    return get_with(port, target, {}, method);
}

// A listening socket on 127.0.0.1 and a port the system chose, which it holds busy while it lives.
class BusyPort {
  public:
    BusyPort() : socket_(detail::new_tcp_socket()) {
        sockaddr_in address = detail::loopback_address(0);
        socklen_t size = sizeof address;
        if (bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(socket_.get(), 1) != 0 ||
            getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot hold a port");
        port_ = ntohs(address.sin_port);
    }
    std::uint16_t port() const { return port_; }
    SocketHandle handle() const { return socket_.get(); }

  private:
    ClientSocket socket_;
    std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens now.
inline std::uint16_t free_port() {
    return BusyPort().port();
}

} // namespace test_support
