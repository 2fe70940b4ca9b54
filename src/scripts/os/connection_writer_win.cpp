// Sending an answer under our own deadline, Windows flavour: blocking sends of at most 64 KiB,
// each limited by the socket's send time-out (the stall time-out), and a read-and-send loop for
// files (not TransmitFile, which ignores the send time-out and runs only two at a time on
// desktop Windows).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>

#include "scripts/os/connection_writer.h"

#include <algorithm>
#include <memory>

namespace scripts::os {

namespace {

constexpr std::size_t chunk_bytes = 64 * 1024;

SOCKET native(const Socket& socket) {
    return socket.handle() < 0 ? INVALID_SOCKET
                               : static_cast<SOCKET>(static_cast<unsigned int>(socket.handle()));
}

} // namespace

// Windows tells nothing of its queue: what it accepted counts as taken, and is always short of
// what the client still has to take. A send that waits longer than the stall time-out fails by
// itself.
bool ConnectionWriter::is_keeping_up(Clock::time_point now) {
    return is_taking_enough(now, written_, true);
}

bool ConnectionWriter::wait_for_room() {
    return !has_failed_;
}

bool ConnectionWriter::is_client_gone() {
    return has_failed_;
}

bool ConnectionWriter::write(std::string_view bytes, bool /*is_more_following*/) {
    if (has_failed_)
        return false;
    while (!bytes.empty()) {
        const int wanted = static_cast<int>(std::min(bytes.size(), chunk_bytes));
        const int sent = ::send(native(connection_), bytes.data(), wanted, 0);
        if (sent == SOCKET_ERROR || sent == 0) // the peer went away, or the send time-out struck
            return fail();
        written_ += static_cast<std::uint64_t>(sent);
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        if (!is_keeping_up(Clock::now()))
            return fail();
    }
    return true;
}

bool ConnectionWriter::send_file(const File& file, std::uint64_t offset, std::uint64_t length) {
    if (has_failed_)
        return false;
    // On the heap: connection threads have small stacks.
    const auto chunk = std::make_unique<char[]>(chunk_bytes);
    const HANDLE handle = LongToHandle(file.handle());
    while (length > 0) {
        const auto wanted = static_cast<DWORD>(std::min<std::uint64_t>(length, chunk_bytes));
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(offset);
        position.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(handle, chunk.get(), wanted, &got, &position) || got == 0)
            return fail(); // 0: the file is shorter than when it was measured
        if (!write(std::string_view(chunk.get(), got)))
            return false;
        offset += got;
        length -= got;
    }
    return true;
}

} // namespace scripts::os
