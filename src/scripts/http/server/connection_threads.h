// Threads for connections without a thread start per connection: a thread that has finished its
// connection parks for a while and takes the next one. Each connection still runs on a thread of
// its own for its whole life, concurrently with the others; parked threads end after an idle time,
// and beyond a cap a finished thread ends at once. Every thread is detached: none holds the
// process open, and nobody waits for them.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <vector>

#include "scripts/os/system.h"

namespace scripts {

class ConnectionThreads {
  public:
    // The one cache of the process, made at first use and never destroyed: parked threads use it
    // while the process exits.
    static ConnectionThreads& instance();

    // Runs `entry(argument)` on a parked thread, or on a new detached thread with a stack of
    // `stack_bytes` when none is parked. False when no thread could be had.
    bool run(std::size_t stack_bytes, os::ThreadEntry entry, void* argument);

    std::size_t parked_count();
    // Threads running a connection now.
    std::size_t busy_count();

    // How long a parked thread waits for work before it ends, and how many may wait at once. The
    // first `long_parked` wait `idle_time`, enough for the threads of the usual load; beyond them,
    // threads left over from a crowd wait `crowd_idle_time`, so that the crowd's next wave finds
    // its threads started (a thread start costs about twenty accepts) while an idle program holds
    // them only briefly. A parked thread holds about 40 KiB (its stack's touched pages and the
    // system's share), so a crowd's leftovers cost at most about 20 MiB, for those seconds.
    static constexpr auto idle_time = std::chrono::seconds(30);
    static constexpr std::size_t long_parked = 64;
    static constexpr auto crowd_idle_time = std::chrono::seconds(2);
    static constexpr std::size_t max_parked = 512;

  private:
    struct Work {
        os::ThreadEntry entry = nullptr;
        void* argument = nullptr;
    };
    // One parked thread, on that thread's own stack; handed work through `work`, set under the lock
    // by the thread that took it off the list, which then wakes it outside the lock.
    struct Parked {
        os::ThreadWake woken;
        Work work;
    };
    // An entry of the list, with where the thread parked, which is where the system will wake it
    // unless another processor idles; kept here so that looking through the list reads no other
    // thread's stack.
    struct ParkedPlace {
        Parked* thread;
        int processor;
    };

    // How many of the most recently parked threads run() looks through for one that parked on the
    // caller's processor.
    static constexpr std::ptrdiff_t same_processor_look = 64;

    ConnectionThreads() = default;
    static void* thread_body(void* first_work);

    std::mutex mutex_; // guards parked_, busy_ and the work handed to each; held for no system call
    std::vector<ParkedPlace> parked_;
    std::size_t busy_ = 0; // threads running a connection, whether new or taken from parked_
};

} // namespace scripts
