// Sending an answer under our own deadline, POSIX flavour (Linux): non-blocking sends, the
// socket's queue measured with SIOCOUTQ, sendfile for files.
#include "scripts/os/connection_writer.h"

#include <cerrno>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace scripts::os {

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit: build with _FILE_OFFSET_BITS=64");

namespace {

// Bytes asked of one sendfile call. On a non-blocking socket it returns once the socket's queue is
// full anyway; on loopback, where the client drains the queue while the call runs, a call could go
// on for many megabytes, and downloads measured about a tenth faster in calls of 256 KiB to 512 KiB
// than in calls of 8 MiB or more.
constexpr std::uint64_t max_file_bytes_per_call = 512U << 10;
constexpr std::size_t copy_chunk_bytes = 64 * 1024;
// A waiting connection looks at the client's progress this many times per stall time-out.
constexpr int progress_slices = 12;

// Bytes handed to the system that the client has not taken yet.
std::uint64_t unsent_bytes(const Socket& connection) {
    int queued = 0;
    if (::ioctl(connection.handle(), SIOCOUTQ, &queued) != 0 || queued < 0)
        return 0;
    return static_cast<std::uint64_t>(queued);
}

} // namespace

bool ConnectionWriter::is_keeping_up(Clock::time_point now) {
    const std::uint64_t unsent = std::min(unsent_bytes(connection_), written_);
    return is_taking_enough(now, written_ - unsent, unsent > 0);
}

bool ConnectionWriter::wait_for_room() {
    while (true) {
        const auto now = Clock::now();
        if (!is_keeping_up(now))
            return fail();
        // Woken by room in the queue, at the next point where the client's progress is judged, or
        // after a slice of the stall time-out, so that progress is dated to within that slice.
        const auto next_check = std::min({std::min(last_progress_, span_start_) + limits_.stall_timeout,
                                          now + limits_.stall_timeout / progress_slices});
        const auto wait_ms = std::max<std::chrono::milliseconds::rep>(
            1, std::chrono::ceil<std::chrono::milliseconds>(next_check - now).count());
        pollfd fd{connection_.handle(), POLLOUT, 0};
        const int ready =
            ::poll(&fd, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait_ms, 1'000'000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (ready > 0 && (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0))
            return fail();
        if (ready > 0)
            return true;
    }
}

bool ConnectionWriter::is_client_gone() {
    if (has_failed_)
        return true;
    pollfd fd{connection_.handle(), 0, 0};
    if (::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return !fail();
    return false;
}

bool ConnectionWriter::write(std::string_view bytes, bool is_more_following) {
    if (has_failed_)
        return false;
    const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (is_more_following ? MSG_MORE : 0);
    while (!bytes.empty()) {
        const ssize_t sent = ::send(connection_.handle(), bytes.data(), bytes.size(), flags);
        if (sent > 0) {
            written_ += static_cast<std::uint64_t>(sent);
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for_room())
                return false;
            continue;
        }
        return fail();
    }
    return true;
}

bool ConnectionWriter::send_file(const File& file, std::uint64_t offset, std::uint64_t length) {
    if (has_failed_)
        return false;
    bool is_first_call = true;
    while (length > 0) {
        auto position = static_cast<off_t>(offset);
        const auto wanted = static_cast<std::size_t>(std::min(length, max_file_bytes_per_call));
        const ssize_t sent = ::sendfile(connection_.handle(), file.handle(), &position, wanted);
        if (sent > 0) {
            is_first_call = false;
            written_ += static_cast<std::uint64_t>(sent);
            offset += static_cast<std::uint64_t>(sent);
            length -= static_cast<std::uint64_t>(sent);
            continue;
        }
        if (sent == 0) // the file is shorter than when it was measured
            return fail();
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for_room())
                return false;
            continue;
        }
        if (is_first_call && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            break; // a file system without sendfile: copy it through the program below
        return fail();
    }
    // On the heap: connection threads have small stacks.
    const auto chunk = length > 0 ? std::make_unique<char[]>(copy_chunk_bytes) : nullptr;
    while (length > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, copy_chunk_bytes));
        const ssize_t got = ::pread(file.handle(), chunk.get(), wanted, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return fail();
        if (!write(std::string_view(chunk.get(), static_cast<std::size_t>(got))))
            return false;
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}

} // namespace scripts::os
