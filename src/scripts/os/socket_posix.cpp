// Sockets, POSIX flavour (Linux): the only file that makes socket calls.
#include "scripts/os/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>

namespace scripts::os {

namespace {

int poll_timeout_ms(std::chrono::milliseconds timeout) {
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 1'000'000'000));
}

} // namespace

void Socket::close() {
    if (handle_ >= 0)
        ::close(handle_);
    handle_ = -1;
}

Socket open_listener(std::string_view host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!host.empty() && inet_pton(AF_INET, std::string(host).c_str(), &address.sin_addr) != 1)
        throw OsError(EINVAL, host);

    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.is_open())
        throw OsError(errno);
    const int on = 1;
    if (setsockopt(listener.handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        throw OsError(errno);
    if (bind(listener.handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw OsError(errno);
    // A connection is taken once its first bytes have arrived, or after a second of silence: the
    // thread that serves it then finds the request there, without a wait and a wake-up of its own,
    // and a client that connects and says nothing costs no thread for that second. Only a speed-up,
    // so a refusal is ignored.
    const int silent_seconds = 1;
    setsockopt(listener.handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &silent_seconds, sizeof silent_seconds);
    // A short backlog drops bursts of connections, whose clients then retry only after a second.
    if (listen(listener.handle(), SOMAXCONN) != 0)
        throw OsError(errno);
    // Accepted connections copy the listener's acknowledgement mode, which listen() has just reset:
    // set now, the request is acknowledged by the answer itself rather than by a packet of its own
    // that the client's system must make and take in first (about 3% of a crowd's rate on loopback).
    // An answer that takes longer is acknowledged by the system's delayed-acknowledgement timer.
    // Only a speed-up, so a refusal is ignored.
    const int delayed = 0;
    setsockopt(listener.handle(), IPPROTO_TCP, TCP_QUICKACK, &delayed, sizeof delayed);
    return listener;
}

std::uint16_t local_port(const Socket& socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(socket.handle(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw OsError(errno);
    return ntohs(address.sin_port);
}

Waker::Waker() : event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!event_.is_open())
        throw OsError(errno);
}

void Waker::wake() {
    const std::uint64_t one = 1;
    // Only fails when the counter would overflow, and then the fd is readable already.
    [[maybe_unused]] const auto written = ::write(event_.handle(), &one, sizeof one);
}

WaitResult wait_for_connection(const Socket& listener, const Waker& waker,
                               std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{waker.handle(), POLLIN, 0}, {listener.handle(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, poll_timeout_ms(timeout));
    if (ready <= 0) // a signal or a failure counts as an empty wait: the caller checks and waits again
        return WaitResult::timed_out;
    if (fds[0].revents != 0)
        return WaitResult::woken;
    return fds[1].revents != 0 ? WaitResult::connection_waiting : WaitResult::timed_out;
}

void wait_for_wake(const Waker& waker, std::chrono::milliseconds timeout) {
    pollfd fd{waker.handle(), POLLIN, 0};
    ::poll(&fd, 1, poll_timeout_ms(timeout));
}

AcceptResult accept_connection(const Socket& listener, Socket& connection, std::string& peer_address) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    // Non-blocking: sends wait in poll against the client's progress, receives against their limit.
    const int handle = accept4(listener.handle(), reinterpret_cast<sockaddr*>(&address), &size,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (handle < 0) {
        switch (errno) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return AcceptResult::out_of_resources;
        default: // EAGAIN, a connection reset before it was taken, an interrupted call...
            return AcceptResult::none_waiting;
        }
    }
    connection = Socket(handle);
    // Dotted quad by hand: the C library's conversion goes through sprintf, a tenth of an
    // answer's own work for a small file.
    const std::uint32_t host_order = ntohl(address.sin_addr.s_addr);
    peer_address.clear();
    for (int shift = 24; shift >= 0; shift -= 8) {
        char digits[3];
        peer_address.append(digits,
                            std::to_chars(digits, digits + sizeof digits, (host_order >> shift) & 0xffu).ptr);
        if (shift != 0)
            peer_address += '.';
    }
    return AcceptResult::accepted;
}

void set_timeouts(const Socket&, std::chrono::milliseconds, std::chrono::milliseconds) {
    // Connection sockets are non-blocking here: no call on them waits, every wait is a poll with a
    // limit of its own, and socket time-outs would only cost two calls per connection.
}

std::ptrdiff_t receive_some(const Socket& connection, char* buffer, std::size_t size,
                            std::chrono::milliseconds timeout) {
    // What has arrived already is taken without a wait, which saves a call when it has.
    ssize_t ready_bytes;
    do {
        ready_bytes = ::recv(connection.handle(), buffer, size, MSG_DONTWAIT);
    } while (ready_bytes < 0 && errno == EINTR);
    if (ready_bytes >= 0)
        return ready_bytes;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return receive_failed;
    if (timeout.count() <= 0)
        return receive_timed_out;
    // Before a wait for more: what came so far is acknowledged at once. The listener delays
    // acknowledgements for the answer to carry them, and a client that holds back its next bytes
    // until its last ones are acknowledged would otherwise wait out the system's delay.
    const int at_once = 1;
    setsockopt(connection.handle(), IPPROTO_TCP, TCP_QUICKACK, &at_once, sizeof at_once);
    pollfd fd{connection.handle(), POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&fd, 1, poll_timeout_ms(timeout));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
        return receive_timed_out;
    if (ready < 0)
        return receive_failed;
    ssize_t got;
    do {
        got = ::recv(connection.handle(), buffer, size, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? receive_timed_out : receive_failed;
    return got;
}

void reset_connection(Socket& connection) {
    const linger reset{1, 0};
    setsockopt(connection.handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    connection.close();
}

bool shut_down_sending(const Socket& connection) {
    return ::shutdown(connection.handle(), SHUT_WR) == 0;
}

} // namespace scripts::os
