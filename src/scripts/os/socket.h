// Thin layer over the operating system's sockets; every socket call of the program is made here.
//
// Every flavour provides the functions below; receive_some with a zero time-out must answer at
// once, as the handler uses it to look for request bytes left unread before it closes. Answers are
// sent through ConnectionWriter (connection_writer.h).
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
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.release();
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    bool is_open() const { return handle_ >= 0; }
    int handle() const { return handle_; }
    int release() {
        const int handle = handle_;
        handle_ = -1;
        return handle;
    }
    void close(); // the one call that differs by system

  private:
    int handle_ = -1;
};

// A TCP socket listening on `host` (an IPv4 address, empty for all interfaces) and `port`, with
// address reuse on and a backlog of SOMAXCONN, non-blocking so that a connection that vanished
// between the wait and the accept cannot stall the caller. Where the system can (Linux), a
// connection is only offered once its client has sent something or a second has passed. Throws
// OsError; a failure leaves nothing open.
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

// Takes one waiting connection, with the peer's dotted IPv4 address: non-blocking on Linux, where
// every wait on it is a poll with a limit; blocking with time-outs on Windows.
AcceptResult accept_connection(const Socket& listener, Socket& connection, std::string& peer_address);

// Receive and send time-outs of a connection socket, so that no call on it blocks for ever; on
// Linux, where connection sockets never block, nothing to do.
void set_timeouts(const Socket& connection, std::chrono::milliseconds receive,
                  std::chrono::milliseconds send);

// Reads what has arrived, waiting at most `timeout` (with zero, not at all): the byte count, 0
// when the peer closed, receive_timed_out or receive_failed.
inline constexpr std::ptrdiff_t receive_timed_out = -1;
inline constexpr std::ptrdiff_t receive_failed = -2;
std::ptrdiff_t receive_some(const Socket& connection, char* buffer, std::size_t size,
                            std::chrono::milliseconds timeout);

// Ends the connection at once, discarding whatever of our answer the system still holds for it:
// for a client that went away or was too slow to take it.
void reset_connection(Socket& connection);

// Ends the connection gracefully: no more sending, then discards what the peer still sends until
// it closes, for at most `linger` and `max_bytes`, so that unread request bytes do not make the
// system reset the connection before the peer has read our answer.
void close_gracefully(Socket& connection, std::chrono::milliseconds linger, std::size_t max_bytes);

// Says no more will be sent (a FIN to the peer); false when the system refused.
bool shut_down_sending(const Socket& connection);

} // namespace scripts::os
