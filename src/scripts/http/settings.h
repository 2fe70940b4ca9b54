// Limits and time-outs of the HTTP server and its request handler; tests shorten them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "scripts/os/folder.h"
#include "scripts/pictures/preview.h"

namespace scripts {

struct HttpSettings {
    // The whole request head must arrive within this time; an idle timer alone would let a client
    // trickle bytes for ever. A connection that sent nothing by then is closed without a word.
    std::chrono::milliseconds request_head_deadline{20'000};
    // A client that takes no new bytes of our answer for this long is dropped, and so is one that
    // takes fewer than min_send_bytes_per_timeout in any such span; a slow but steady one goes on.
    std::chrono::milliseconds send_timeout{60'000};
    std::uint64_t min_send_bytes_per_timeout = 1024;
    // After answering, how long unread request bytes are drained before the connection closes.
    std::chrono::milliseconds linger{2'000};
    std::size_t linger_max_bytes = 256 * 1024;
    std::size_t max_request_line_bytes = 8 * 1024; // longer: 414
    std::size_t max_header_bytes = 64 * 1024;      // more header bytes: 431
    std::size_t max_header_count = 100;            // more header lines: 431
    // Connections served at once; more wait in the listening socket's backlog until one ends.
    // 0: derived from the limit on open descriptors (connection_cap_for).
    std::size_t max_connections = 0;
    // Connection threads get small stacks, so that a thousand open connections cost little memory;
    // handlers keep their buffers on the heap.
    std::size_t connection_stack_bytes = 256 * 1024;
    // Listings read and sorted at once by all the servers of the process, as a large folder costs
    // memory and time; one that finds no turn within listing_turn_wait is cut off. 0 lets none be
    // built, which only tests want.
    std::size_t max_listings_at_once = std::max(2U, std::thread::hardware_concurrency());
    std::chrono::milliseconds listing_turn_wait{30'000};
    // Memory that the folder archives in progress of all the servers of the process may hold
    // together: 1 MiB each to start (about 0.7 MiB of buffers), then about 130 bytes and the name
    // of each entry written, which the archive's end repeats, 80 bytes and the name twice more for
    // its place in the entries fixed before the head, and the entries of the folders on the way
    // down. An archive that finds no room within archive_memory_wait is answered 503 before its
    // head; one whose entries do not fit goes without a length, and is cut off if it outgrows the
    // room left on its way. 0 lets none start (tests).
    std::uint64_t max_archive_memory_bytes = 64 << 20;
    std::chrono::milliseconds archive_memory_wait{30'000};
    // How long an archive's tree may be walked before its head, to fix its entries and announce its
    // length, which lets a browser show the download's progress and the time left (10,000 files take
    // about 50 ms). One that takes longer goes without a length, walked again as it is sent, so that
    // a huge tree does not keep the browser waiting for the head. 0: never (tests).
    std::chrono::milliseconds archive_length_walk_time{10'000};
    // Previews of pictures decoded at once by all the servers of the process, each on one
    // processor; up to max_previews_waiting more wait for a turn, at most preview_turn_wait, and
    // those beyond are answered 503 at once. A grid of thumbnails asks for six or so at a time per
    // browser. 0 lets none be decoded (tests).
    std::size_t max_previews_at_once = std::max(1U, std::thread::hardware_concurrency());
    std::size_t max_previews_waiting = 64;
    std::chrono::milliseconds preview_turn_wait{20'000};
    // What one decode may cost: pixels, memory, time (see pictures/preview.h).
    pictures::PreviewLimits preview_limits;
};

// How long the serving loop, after an accept, looks for the next connection, yielding the
// processor, before it sleeps: under a stream of connections the next one usually comes within
// that time, and then it pays for no sleep and no wake (about 2 % more small files per second,
// measured).
inline constexpr auto next_connection_look_time = std::chrono::microseconds(30);

// How many entries of a folder are read between two looks at whether the client is still there:
// each look is a system call, and a client that went away costs at most this many entries more.
inline constexpr std::size_t entries_read_between_client_checks = 1024;

// Connections that fit `open_files_limit` descriptors, so that a listing or archive never runs
// short inside the cap: each may hold its socket, the folder asked for, a folder below it being
// read by an archive with the system's listing of it, and a lookup of a link in it (which holds a
// bounded number however deep it leads); some are kept for the server itself.
// The program asks for this many descriptors at its start (os::raise_open_files_limit): with seven
// per connection, about 1,400 connections at once, as on Windows.
inline constexpr std::uint64_t wanted_open_files = 10'000;

constexpr std::size_t connection_cap_for(std::uint64_t open_files_limit) {
    constexpr std::uint64_t kept_for_the_server = 64;
    constexpr std::uint64_t per_connection = 4 + os::max_walk_descriptors;
    constexpr std::uint64_t at_least = 8;
    const std::uint64_t cap = open_files_limit > kept_for_the_server
                                  ? (open_files_limit - kept_for_the_server) / per_connection
                                  : 0;
    return static_cast<std::size_t>(cap < at_least ? at_least : cap);
}

} // namespace scripts
