// Thin layer over the operating system's sockets; every socket call of the program is made here.
//
// Every flavour provides the functions below. send_all_before_file has an inline fallback for
// Windows (a plain send_all); receive_some with a zero time-out must answer at once, as the
// handler uses it to look for request bytes left unread before it closes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scripts/os/error.h"
#include "scripts/os/files.h"

namespace scripts::os {

// Sole owner of one socket handle; closes it when destroyed.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int handle) : handle_(handle) {}
    Socket(Socket&& other) noexcept : handle_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    bool is_open() const { return handle_ >= 0; }
    int handle() const { return handle_; }
    int release();
    void close();

  private:
    int handle_ = -1;
};

// A TCP socket listening on `host` (an IPv4 address, empty for all interfaces) and `port`, with
// address reuse on and a backlog of SOMAXCONN, non-blocking so that a connection that vanished
// between the wait and the accept cannot stall the caller. Throws OsError; a failure leaves
// nothing open.
Socket open_listener(std::string_view host, std::uint16_t port);

// The port of the socket's own address: the one the system chose when 0 was asked for.
std::uint16_t local_port(const Socket& socket);

// Something another thread can poke to wake a wait at once; it stays signalled once woken.
class Waker {
  public:
    Waker(); // throws OsError
    void wake();
    int handle() const { return event_.handle(); }

  private:
    Socket event_; // an eventfd; never read, so it stays readable after the first wake
};

enum class WaitResult { timed_out, connection_waiting, woken };

// Waits at most `timeout` for a connection on `listener` or for `waker`; being woken wins.
WaitResult wait_for_connection(const Socket& listener, const Waker& waker, std::chrono::milliseconds timeout);

// Waits at most `timeout` for `waker` alone.
void wait_for_wake(const Waker& waker, std::chrono::milliseconds timeout);

enum class AcceptResult { accepted, none_waiting, out_of_resources };

// Takes one waiting connection as a blocking socket, with the peer's dotted IPv4 address.
AcceptResult accept_connection(const Socket& listener, Socket& connection, std::string& peer_address);

// Receive and send time-outs of a connection socket, so that no call on it blocks for ever.
void set_timeouts(const Socket& connection, std::chrono::milliseconds receive,
                  std::chrono::milliseconds send);

// Reads what has arrived, waiting at most `timeout` (with zero, not at all): the byte count, 0
// when the peer closed, receive_timed_out or receive_failed.
inline constexpr std::ptrdiff_t receive_timed_out = -1;
inline constexpr std::ptrdiff_t receive_failed = -2;
std::ptrdiff_t receive_some(const Socket& connection, char* buffer, std::size_t size,
                            std::chrono::milliseconds timeout);

// Sends every byte; false when the peer went away or the send time-out struck.
bool send_all(const Socket& connection, std::string_view bytes);

// As send_all, for a head that send_file follows at once: the system may hold the bytes back
// until the file's first bytes come, so that a short answer leaves in one packet instead of two.
// A flavour without such a hint sends as send_all does (the inline fallback below, for Windows,
// where TransmitFile could later carry the head itself).
#ifdef _WIN32
inline bool send_all_before_file(const Socket& connection, std::string_view bytes) {
    return send_all(connection, bytes);
}
#else
bool send_all_before_file(const Socket& connection, std::string_view bytes);
#endif

// Sends `length` bytes of `file` from `offset` without copying them through the program where the
// system allows it; false when the peer went away, the send time-out struck, or the file shrank.
bool send_file(const Socket& connection, const File& file, std::uint64_t offset, std::uint64_t length);

// Ends the connection gracefully: no more sending, then discards what the peer still sends until
// it closes, for at most `linger` and `max_bytes`, so that unread request bytes do not make the
// system reset the connection before the peer has read our answer.
void close_gracefully(Socket& connection, std::chrono::milliseconds linger, std::size_t max_bytes);

} // namespace scripts::os
