// Thin layer over the operating system's threads, signals and clock.
#pragma once

#include <cstddef>
#include <ctime>

namespace scripts::os {

using ThreadEntry = void* (*)(void* argument);

// Starts `entry(argument)` on a detached thread with a stack of `stack_bytes` (raised to the
// system's minimum when smaller). False when the system refused to create the thread.
bool start_detached_thread(std::size_t stack_bytes, ThreadEntry entry, void* argument);

// The calling thread will not be killed by a send to a peer that went away; the send fails instead.
// Threads that it starts afterwards inherit this.
void ignore_broken_pipe_on_this_thread();

std::tm local_time(std::time_t time);
std::tm utc_time(std::time_t time);

} // namespace scripts::os
