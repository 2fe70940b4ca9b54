// Threads and clock, Windows flavour.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <process.h>

#include "scripts/os/system.h"
#include "scripts/os/wide_text_win.h"

#include <algorithm>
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

void ThreadWake::wake() {
    // Notified under the lock: the waiter cannot see the wake, and end this object, before the
    // lock is given back.
    std::lock_guard lock(mutex_);
    is_woken_ = true;
    woken_.notify_one();
}

bool ThreadWake::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!woken_.wait_for(lock, timeout, [&] { return is_woken_; }))
        return false;
    is_woken_ = false;
    return true;
}

void ignore_broken_pipe_on_this_thread() {
    // Windows raises no signal for a send to a peer that went away; the send fails on its own.
}

void ask_for_short_turns_on_this_thread() {
    // Windows has no such request for one thread short of a real-time priority.
}

int current_processor() {
    return static_cast<int>(GetCurrentProcessorNumber());
}

std::uint64_t open_files_limit() {
    // Windows has no such limit short of its millions of handles; this keeps threads and memory
    // within what a desktop bears.
    return 10'000;
}

void raise_open_files_limit(std::uint64_t) {
    // open_files_limit is the program's own figure there.
}

std::vector<std::string> this_computer_names() {
    std::vector<std::string> names;
    for (const auto format : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
        DWORD size = 0;
        GetComputerNameExW(format, nullptr, &size); // asks for the size, with the final NUL
        if (size == 0)
            continue;
        std::wstring name(size, L'\0');
        if (!GetComputerNameExW(format, name.data(), &size))
            continue;
        name.resize(size);
        const auto text = to_utf8_strict(name);
        if (text && !text->empty() && std::find(names.begin(), names.end(), *text) == names.end())
            names.push_back(*text);
    }
    return names;
}

void share_allocator_pools() {
    // Windows's allocator keeps one heap for all threads.
}

void return_freed_memory() {
    // The heap gives large freed blocks back by itself.
}

std::tm local_time(std::time_t time) {
    std::tm parts{};
    localtime_s(&parts, &time);
    return parts;
}

} // namespace scripts::os
