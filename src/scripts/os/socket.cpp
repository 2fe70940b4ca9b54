// What the two systems' sockets share above their calls.
#include "scripts/os/socket.h"

namespace scripts::os {

void close_gracefully(Socket& connection, std::chrono::milliseconds linger, std::size_t max_bytes) {
    // Closing with unread bytes makes the system reset the connection (Windows always, Linux when
    // bytes are left), which can destroy our answer before the peer has read it: say we are done,
    // then drain.
    if (shut_down_sending(connection)) {
        const auto deadline = std::chrono::steady_clock::now() + linger;
        char sink[2048];
        std::size_t discarded = 0;
        while (discarded < max_bytes) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            const auto got = receive_some(connection, sink, sizeof sink, left);
            if (got <= 0)
                break;
            discarded += static_cast<std::size_t>(got);
        }
    }
    connection.close();
}

} // namespace scripts::os
