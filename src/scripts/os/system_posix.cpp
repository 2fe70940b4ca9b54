// Threads, signals and clock, POSIX flavour.
#include "scripts/os/system.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <linux/futex.h>
#include <malloc.h>
#include <netdb.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace scripts::os {

bool start_detached_thread(std::size_t stack_bytes, ThreadEntry entry, void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stack_bytes, PTHREAD_STACK_MIN));
    pthread_t thread;
    int result = pthread_create(&thread, &attributes, entry, argument);
    if (result == EINVAL) {
        // The stack cannot hold the runtime's thread-local data (sanitizer builds): default size.
        pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
        result = pthread_create(&thread, &attributes, entry, argument);
    }
    pthread_attr_destroy(&attributes);
    return result == 0;
}

namespace {

// The states of a ThreadWake's word.
constexpr std::uint32_t idle = 0;
constexpr std::uint32_t woken = 1;
constexpr std::uint32_t asleep = 2; // the waiter sleeps, or is about to, in the system

// The system waits on the word itself, which the atomic holds and nothing else.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t* address_of(std::atomic<std::uint32_t>& word) {
    return reinterpret_cast<std::uint32_t*>(&word);
}

void futex(std::uint32_t* word, int operation, std::uint32_t value, const timespec* timeout) {
    syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

// Uses up a wake that has come; otherwise leaves the word as it is and returns what it holds.
bool take_wake(std::atomic<std::uint32_t>& word, std::uint32_t& state) {
    state = woken;
    return word.compare_exchange_strong(state, idle, std::memory_order_acquire);
}

} // namespace

void ThreadWake::wake() {
    std::uint32_t* const word = address_of(state_); // taken first: the object may end on the exchange
    if (state_.exchange(woken, std::memory_order_release) == asleep)
        futex(word, FUTEX_WAKE_PRIVATE, 1, nullptr);
}

bool ThreadWake::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint32_t state = idle;
    while (true) {
        if (take_wake(state_, state))
            return true;
        // `state` holds what was there: idle at first, asleep after a spurious or timed-out sleep.
        if (state == idle && !state_.compare_exchange_strong(state, asleep, std::memory_order_acquire))
            continue; // woken in between
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            state = asleep;
            if (state_.compare_exchange_strong(state, idle, std::memory_order_acquire))
                return false;
            continue; // woken at the last moment
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec relative{static_cast<time_t>(seconds.count()),
                                static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
        // Returns at once when the word is no longer `asleep`; woken, timed out or interrupted, the
        // loop looks again.
        futex(address_of(state_), FUTEX_WAIT_PRIVATE, asleep, &relative);
    }
}

void ignore_broken_pipe_on_this_thread() {
    // A SIGPIPE raised by this thread's send stays pending on it instead of ending the process;
    // the send itself fails with EPIPE.
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
}

namespace {

// The system's struct sched_attr, whose header clashes with <sched.h>'s sched_param.
struct SchedulingAttributes {
    std::uint32_t size = sizeof(SchedulingAttributes);
    std::uint32_t sched_policy = 0;
    std::uint64_t sched_flags = 0;
    std::int32_t sched_nice = 0;
    std::uint32_t sched_priority = 0;
    std::uint64_t sched_runtime = 0;
    std::uint64_t sched_deadline = 0;
    std::uint64_t sched_period = 0;
    std::uint32_t sched_util_min = 0;
    std::uint32_t sched_util_max = 0;
};

} // namespace

void ask_for_short_turns_on_this_thread() {
    // The thread's own settings, so that only the length of its turn changes: setting the others
    // to defaults would reset a niceness that the user started the program with.
    SchedulingAttributes attributes;
    if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0)
        return;
    if (attributes.sched_policy != SCHED_OTHER && attributes.sched_policy != SCHED_BATCH)
        return; // a real-time or idle thread keeps what it was given
    attributes.size = sizeof attributes;
    attributes.sched_flags = 0;
    attributes.sched_runtime = 100'000; // nanoseconds: the shortest turn that the system grants
    static_cast<void>(syscall(SYS_sched_setattr, 0, &attributes, 0));
}

int current_processor() {
    return sched_getcpu(); // from the restartable-sequence area, without a system call
}

std::uint64_t open_files_limit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return 1024;
    return static_cast<std::uint64_t>(files.rlim_cur);
}

void raise_open_files_limit(std::uint64_t wanted) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY || files.rlim_cur >= wanted)
        return;
    files.rlim_cur = files.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted)
                                                     : std::min(static_cast<rlim_t>(wanted), files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files); // a refusal leaves the limit as it was
}

std::vector<std::string> this_computer_names() {
    std::vector<std::string> names;
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        return names;
    names.emplace_back(host);
    // The full name as "hostname -f" finds it: the canonical name of the host name's address.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
        if (found->ai_canonname != nullptr && names.front() != found->ai_canonname)
            names.emplace_back(found->ai_canonname);
        freeaddrinfo(found);
    }
    return names;
}

void share_allocator_pools() {
#ifdef __GLIBC__
    const auto processors = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    // Not safe beside other threads, and called before any starts.
    static_cast<void>(mallopt(M_ARENA_MAX, processors)); // NOLINT(concurrency-mt-unsafe)
#endif
}

void return_freed_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

std::tm local_time(std::time_t time) {
    std::tm parts{};
    localtime_r(&time, &parts);
    return parts;
}

} // namespace scripts::os
