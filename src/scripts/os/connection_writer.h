// Sending an answer on a connection under our own deadline, which counts what the client has
// taken rather than how long one system call waited: a client that takes no new bytes for
// `stall_timeout`, or fewer than `min_bytes_per_stall_timeout` in any such span, is dropped; a slow
// but steady one goes on for as long as its answer takes.
//
// Linux: the connection socket is non-blocking; what the client has taken is what we handed to
// the system less what still waits in the socket's queue (SIOCOUTQ), and a full queue is waited
// out with poll against the time left. Files go by sendfile. Windows: blocking sends of at most
// 64 KiB whose time-out is the stall time-out; what the system accepted counts as taken, and
// files go by a read-and-send loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "scripts/os/files.h"
#include "scripts/os/socket.h"

namespace scripts::os {

struct SendLimits {
    std::chrono::milliseconds stall_timeout{60'000};
    std::uint64_t min_bytes_per_stall_timeout = 1024;
};

// Writes one answer on one connection, on the connection's thread. Every operation returns false
// once the client has gone or was too slow, and so does every later one: the caller just stops.
// Usable for answers of unknown length, which end when the connection closes.
class ConnectionWriter {
  public:
    ConnectionWriter(const Socket& connection, SendLimits limits)
        : connection_(connection), limits_(limits), last_progress_(Clock::now()),
          span_start_(last_progress_) {}
    ConnectionWriter(const ConnectionWriter&) = delete;
    ConnectionWriter& operator=(const ConnectionWriter&) = delete;

    // Sends every byte of `bytes`. With `is_more_following` the system may hold them back until
    // the next write or file, or the connection's end, so that a head and a short body, or an
    // answer and the end, leave in one packet.
    bool write(std::string_view bytes, bool is_more_following = false);

    // Sends `length` bytes of `file` from `offset`; false also when the file is shorter than that.
    bool send_file(const File& file, std::uint64_t offset, std::uint64_t length);

    // Whether the client has been seen to go away (the connection was reset or hung up), without
    // waiting; for work done between writes. Windows cannot tell without a send: false there.
    bool is_client_gone();

    bool has_failed() const { return has_failed_; }

  private:
    using Clock = std::chrono::steady_clock;

    // Waits until the connection takes more, measuring the client's progress meanwhile; false
    // (and failed) when the client is gone or too slow.
    bool wait_for_room();
    // Counts the bytes the client has taken by now; false when it is too slow. Asks the system
    // (each flavour its own way), then is_taking_enough.
    bool is_keeping_up(Clock::time_point now);
    // Judges `taken`, the bytes the client has taken by `now`, while it `is_waiting_on_client`
    // (part of what we handed over is not taken yet); false when the client is too slow.
    bool is_taking_enough(Clock::time_point now, std::uint64_t taken, bool is_waiting_on_client);
    bool fail() {
        has_failed_ = true;
        return false;
    }

    const Socket& connection_;
    const SendLimits limits_;
    std::uint64_t written_ = 0; // handed to the system
    Clock::time_point last_progress_;
    std::uint64_t taken_at_last_progress_ = 0;
    Clock::time_point span_start_; // the span in which at least the minimum must be taken
    std::uint64_t taken_at_span_start_ = 0;
    bool has_failed_ = false;
};

} // namespace scripts::os
