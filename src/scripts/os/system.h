// Thin layer over the operating system's threads, signals and clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#ifdef _WIN32
#include <condition_variable>
#include <mutex>
#else
#include <atomic>
#endif

namespace scripts::os {

using ThreadEntry = void* (*)(void* argument);

// Starts `entry(argument)` on a detached thread with a stack of `stack_bytes` (raised to the
// system's minimum when smaller). False when the system refused to create the thread.
bool start_detached_thread(std::size_t stack_bytes, ThreadEntry entry, void* argument);

// Wakes one waiting thread, without a lock and without a system call when it is not asleep yet:
// the hand-over of a connection to a parked thread, which runs once per request. A wake that comes
// before the wait is kept for it.
class ThreadWake {
  public:
    // Any thread, at most once per wait. Once it is called the waiter may go on and this object
    // end: it is not touched again (the system call that wakes a sleeper only names its address).
    void wake();

    // Only the one waiting thread. True when woken, which uses the wake up; false after `timeout`.
    bool wait_for(std::chrono::milliseconds timeout);

  private:
#ifdef _WIN32
    // Windows 7 has no wait on an address: a lock, which wake() holds while it touches the object.
    std::mutex mutex_; // guards is_woken_
    std::condition_variable woken_;
    bool is_woken_ = false;
#else
    std::atomic<std::uint32_t> state_{0}; // idle, woken or asleep: see system_posix.cpp
#endif
};

// The calling thread will not be killed by a send to a peer that went away; the send fails instead.
// Threads that it starts afterwards inherit this.
void ignore_broken_pipe_on_this_thread();

// Asks the system to run the calling thread in short turns, keeping its priority: once woken, it
// is picked sooner and runs for a shorter while before others get their turn. For threads whose
// work comes in pieces of tens of microseconds, such as a small answer, which would otherwise wait
// behind whoever holds the processor for a full turn. Linux 6.12 and later grant it; elsewhere,
// and when refused, nothing changes.
void ask_for_short_turns_on_this_thread();

// The processor that the calling thread runs on now, or -1 where the system does not say. A hint
// only: the thread may be moved at any time.
int current_processor();

// How many descriptors (files, folders, sockets) the process may hold open at once.
std::uint64_t open_files_limit();

// Raises how many descriptors the process may hold toward `wanted`, as far as the system's hard
// limit allows (Linux starts programs at 1,024, which caps the connections served at once); never
// lowers it. For the program's start, before any thread. Nothing to do on Windows.
void raise_open_files_limit(std::uint64_t wanted);

// The names this computer goes by: its host name and, where the system knows one, its full domain
// name, as the system spells them; none when it gives neither. May ask the name service (Linux),
// so it belongs on a background thread.
std::vector<std::string> this_computer_names();
// Has the allocator keep as many pools as there are processors, where it would make one for each
// new thread up to eight per processor (glibc): a connection thread that starts in a crowd then
// shares a pool already in use instead of setting up its own, which held up the answers around it
// (with it, the slowest hundredth of a crowd's answers came 3 to 9% sooner). For the program's
// start, before any thread. Nothing to do on Windows, whose heap has no such pools.
void share_allocator_pools();
// Gives memory that the process has freed back to the system, where the allocator would keep it
// for reuse (glibc keeps most of it); for after a large piece of work. Costs a walk over the free
// memory. Nothing to do where the allocator gives it back by itself (Windows).
void return_freed_memory();

std::tm local_time(std::time_t time);

} // namespace scripts::os
