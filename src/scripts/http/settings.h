// Limits and time-outs of the HTTP server and its request handler; tests shorten them.
#pragma once

#include <chrono>
#include <cstddef>

namespace scripts {

struct HttpSettings {
    // The whole request head must arrive within this time; an idle timer alone would let a client
    // trickle bytes for ever.
    std::chrono::milliseconds request_head_deadline{20'000};
    // A client that stops reading our answer for this long is dropped.
    std::chrono::milliseconds send_timeout{60'000};
    // After answering, how long unread request bytes are drained before the connection closes.
    std::chrono::milliseconds linger{2'000};
    std::size_t linger_max_bytes = 256 * 1024;
    std::size_t max_request_line_bytes = 8 * 1024; // longer: 414
    std::size_t max_header_bytes = 64 * 1024;      // more header bytes: 431
    std::size_t max_header_count = 100;            // more header lines: 431
    // Connection threads get small stacks, so that a thousand open connections cost little memory;
    // handlers keep their buffers on the heap.
    std::size_t connection_stack_bytes = 256 * 1024;
};

} // namespace scripts
