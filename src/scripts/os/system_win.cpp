// Threads and clock, Windows flavour.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <process.h>

#include "scripts/os/system.h"

#include <cstdint>
#include <memory>
#include <new>

namespace scripts::os {

namespace {

struct ThreadStart {
    ThreadEntry entry;
    void* argument;
};

unsigned __stdcall run_thread(void* start_argument) {
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(start_argument));
    start->entry(start->argument);
    return 0;
}

} // namespace

bool start_detached_thread(std::size_t stack_bytes, ThreadEntry entry, void* argument) {
    auto start = std::unique_ptr<ThreadStart>(new (std::nothrow) ThreadStart{entry, argument});
    if (!start)
        return false;
    // _beginthreadex rather than CreateThread: the thread uses the C runtime. The size is only
    // reserved, so a thousand connection threads cost address space, not memory.
    const std::uintptr_t thread = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), &run_thread,
                                                 start.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0)
        return false;
    start.release(); // the thread owns it now
    // Detached: nobody joins it; the thread goes on without its handle.
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return true;
}

void ignore_broken_pipe_on_this_thread() {
    // Windows raises no signal for a send to a peer that went away; the send fails on its own.
}

std::tm local_time(std::time_t time) {
    std::tm parts{};
    localtime_s(&parts, &time);
    return parts;
}

std::tm utc_time(std::time_t time) {
    std::tm parts{};
    gmtime_s(&parts, &time);
    return parts;
}

} // namespace scripts::os
