// Sockets, Windows flavour (Winsock 2): the only file that makes socket calls on Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "scripts/os/socket.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

namespace scripts::os {

namespace {

// Socket handles are kernel handles, which fit in 32 bits on 64-bit Windows; that keeps the
// int handle of Socket. INVALID_SOCKET becomes -1.
SOCKET native(int handle) {
    return handle < 0 ? INVALID_SOCKET : static_cast<SOCKET>(static_cast<unsigned int>(handle));
}

int from_native(SOCKET socket) {
    return socket == INVALID_SOCKET ? -1 : static_cast<int>(socket);
}

SOCKET native(const Socket& socket) {
    return native(socket.handle());
}

// Winsock is started once for the whole process, before the first socket, and never cleaned up:
// abandoned connection threads may still use it while the process ends.
void start_winsock() {
    static const int result = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (result != 0)
        throw OsError(result);
}

// A socket that child processes do not inherit.
Socket new_socket(int type, int protocol) {
    start_winsock();
    Socket socket(from_native(WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
    if (!socket.is_open())
        throw OsError(WSAGetLastError());
    return socket;
}

void set_blocking(SOCKET socket, bool is_blocking) {
    u_long is_non_blocking = is_blocking ? 0 : 1;
    ioctlsocket(socket, FIONBIO, &is_non_blocking);
}

timeval to_timeval(std::chrono::milliseconds timeout) {
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 1'000'000'000);
    return timeval{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
}

// Waits until one of `sockets` is readable or `timeout` passes; the readable ones stay in `ready`.
int wait_readable(fd_set& ready, std::chrono::milliseconds timeout) {
    timeval limit = to_timeval(timeout);
    return ::select(0, &ready, nullptr, nullptr, &limit);
}

int socket_error() {
    return WSAGetLastError();
}

} // namespace

void Socket::close() {
    if (handle_ >= 0)
        ::closesocket(native(handle_));
    handle_ = -1;
}

Socket open_listener(std::string_view host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!host.empty()) {
        start_winsock();
        if (InetPtonA(AF_INET, std::string(host).c_str(), &address.sin_addr) != 1)
            throw OsError(WSAEINVAL, host);
    }

    Socket listener = new_socket(SOCK_STREAM, IPPROTO_TCP);
    // No option here. Windows' plain bind already lets a new listener take a port whose old
    // connections linger in TIME_WAIT, which is what the address-reuse option is for elsewhere,
    // and still refuses a port that another socket holds. Windows' own SO_REUSEADDR would let us
    // take a port that is in use, so a start on a busy port would "succeed" and serve nothing;
    // SO_EXCLUSIVEADDRUSE may refuse our own restart while connections of the last run close.
    if (bind(native(listener), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw OsError(socket_error());
    if (listen(native(listener), SOMAXCONN) != 0)
        throw OsError(socket_error());
    // Non-blocking, so that a connection that vanished between the wait and the accept cannot
    // stall the serving loop.
    set_blocking(native(listener), false);
    return listener;
}

std::uint16_t local_port(const Socket& socket) {
    sockaddr_in address{};
    int size = sizeof address;
    if (getsockname(native(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw OsError(socket_error());
    return ntohs(address.sin_port);
}

// Windows has no eventfd: a loopback UDP socket connected to itself stands in. A wake sends it one
// datagram, which is never read, so it stays readable after the first wake.
Waker::Waker() : event_(new_socket(SOCK_DGRAM, IPPROTO_UDP)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    if (bind(native(event_), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(native(event_), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        connect(native(event_), reinterpret_cast<const sockaddr*>(&address), size) != 0)
        throw OsError(socket_error());
    set_blocking(native(event_), false);
}

void Waker::wake() {
    // Fails only when the datagrams of earlier wakes fill the buffer, and then it is readable.
    const char one = 1;
    ::send(native(event_), &one, 1, 0);
}

WaitResult wait_for_connection(const Socket& listener, const Waker& waker,
                               std::chrono::milliseconds timeout) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(native(waker.handle()), &ready);
    FD_SET(native(listener), &ready);
    if (wait_readable(ready, timeout) <= 0) // a failure counts as an empty wait: the caller checks again
        return WaitResult::timed_out;
    if (FD_ISSET(native(waker.handle()), &ready))
        return WaitResult::woken;
    return FD_ISSET(native(listener), &ready) ? WaitResult::connection_waiting : WaitResult::timed_out;
}

void wait_for_wake(const Waker& waker, std::chrono::milliseconds timeout) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(native(waker.handle()), &ready);
    wait_readable(ready, timeout);
}

AcceptResult accept_connection(const Socket& listener, Socket& connection, std::string& peer_address) {
    sockaddr_in address{};
    int size = sizeof address;
    const SOCKET accepted = ::accept(native(listener), reinterpret_cast<sockaddr*>(&address), &size);
    if (accepted == INVALID_SOCKET) {
        switch (socket_error()) {
        case WSAEMFILE:
        case WSAENOBUFS:
            return AcceptResult::out_of_resources;
        default: // WSAEWOULDBLOCK, a connection reset before it was taken...
            return AcceptResult::none_waiting;
        }
    }
    connection = Socket(from_native(accepted));
    // An accepted socket inherits the listener's non-blocking mode; the handler wants it blocking,
    // with time-outs.
    set_blocking(accepted, true);
    SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address.sin_addr);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    peer_address = text;
    return AcceptResult::accepted;
}

void set_timeouts(const Socket& connection, std::chrono::milliseconds receive,
                  std::chrono::milliseconds send) {
    // Winsock takes these as a DWORD of milliseconds; 0 would mean no limit.
    const auto as_dword = [](std::chrono::milliseconds duration) {
        return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(duration.count(), 1, INT_MAX));
    };
    const DWORD receive_ms = as_dword(receive);
    const DWORD send_ms = as_dword(send);
    setsockopt(native(connection), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive_ms),
               sizeof receive_ms);
    setsockopt(native(connection), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_ms),
               sizeof send_ms);
}

std::ptrdiff_t receive_some(const Socket& connection, char* buffer, std::size_t size,
                            std::chrono::milliseconds timeout) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(native(connection), &ready);
    const int count = wait_readable(ready, timeout);
    if (count == 0)
        return receive_timed_out;
    if (count < 0)
        return receive_failed;
    const int wanted = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
    const int got = ::recv(native(connection), buffer, wanted, 0);
    if (got == SOCKET_ERROR) {
        const int error = socket_error();
        return (error == WSAEWOULDBLOCK || error == WSAETIMEDOUT) ? receive_timed_out : receive_failed;
    }
    return got;
}

void reset_connection(Socket& connection) {
    const linger reset{1, 0};
    setsockopt(native(connection), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
               sizeof reset);
    connection.close();
}

bool shut_down_sending(const Socket& connection) {
    return ::shutdown(native(connection), SD_SEND) == 0;
}

} // namespace scripts::os
