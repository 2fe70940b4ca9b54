// The system layer's threads and limits: the wake of one waiting thread that hands connections to
// parked threads (no wake is lost, none is counted twice, and a wait that times out just as the
// wake comes leaves it for the next wait), the limit on open descriptors raised at the start, and
// the short turns that connection threads ask for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#endif

#include "scripts/os/system.h"

namespace {

using namespace std::chrono_literals;
using scripts::os::ThreadWake;

TEST(ThreadWake, AWakeBeforeTheWaitIsKeptAndUsedUpOnce) {
    ThreadWake wake;
    EXPECT_FALSE(wake.wait_for(0ms));
    EXPECT_FALSE(wake.wait_for(20ms));
    wake.wake();
    EXPECT_TRUE(wake.wait_for(0ms));
    EXPECT_FALSE(wake.wait_for(20ms));
}

// Two threads hand a turn back and forth, each waiting on its own wake: a lost wake stalls the game
// until the generous limit and fails it.
TEST(ThreadWake, ThreadsHandingTurnsBackAndForthLoseNone) {
    constexpr int rounds = 10'000;
    ThreadWake ping;
    ThreadWake pong;
    std::atomic<int> lost = 0;
    std::thread other([&] {
        for (int i = 0; i < rounds; ++i) {
            if (!ping.wait_for(10s))
                ++lost;
            pong.wake();
        }
    });
    for (int i = 0; i < rounds && lost == 0; ++i) {
        ping.wake();
        if (!pong.wait_for(10s))
            ++lost;
    }
    other.join();
    EXPECT_EQ(lost, 0);
}

// As a parked thread whose idle time ends just as it is handed work: the wait may end without the
// wake, which must then still come to the next wait, and only to it. Both sides start each round
// together, so that the wake often lands while the wait is ending.
TEST(ThreadWake, AWakeThatRacesTheTimeOutIsNeverLost) {
    constexpr int rounds = 5'000;
    ThreadWake wake;
    std::atomic<int> round_begun = 0;
    std::atomic<int> round_woken = 0;
    std::thread waker([&] {
        for (int round = 1; round <= rounds; ++round) {
            while (round_begun.load() < round)
                std::this_thread::yield();
            wake.wake();
            round_woken = round;
        }
    });
    int timed_out = 0;
    for (int round = 1; round <= rounds; ++round) {
        round_begun = round;
        if (!wake.wait_for(0ms)) {
            ++timed_out;
            ASSERT_TRUE(wake.wait_for(10s)) << "round " << round;
        }
        while (round_woken.load() < round)
            std::this_thread::yield();
        ASSERT_FALSE(wake.wait_for(0ms)) << "round " << round;
    }
    waker.join();
    RecordProperty("timed_out", timed_out);
}

#if !defined(_WIN32)
// Linux starts a program at 1,024 descriptors, which would cap the connections served at once: the
// program raises its soft limit toward what it wants, as far as the hard limit allows, never down.
TEST(OpenFilesLimit, RaisedTowardWhatIsWantedAndNeverLowered) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max != RLIM_INFINITY && before.rlim_max < 512)
        GTEST_SKIP() << "the hard limit is too low to see a raise";
    rlimit lowered = before;
    lowered.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const std::uint64_t hard = before.rlim_max == RLIM_INFINITY ? ~0ULL : before.rlim_max;
    scripts::os::raise_open_files_limit(10'000);
    const std::uint64_t raised = scripts::os::open_files_limit();
    scripts::os::raise_open_files_limit(300);
    const std::uint64_t kept = scripts::os::open_files_limit();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(raised, std::min<std::uint64_t>(10'000, hard));
    EXPECT_EQ(kept, raised);
}

// The turn that the system gives the thread, as its scheduler reports it; 0 where it reports none
// (a kernel built without its scheduler's report).
std::uint64_t turn_nanoseconds_of_this_thread() {
    std::ifstream report("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/sched");
    for (std::string line; std::getline(report, line);) {
        if (line.rfind("se.slice", 0) == 0)
            return std::stoull(line.substr(line.find(':') + 1));
    }
    return 0;
}

// Linux grants a thread its own turn from 6.12 on.
bool kernel_grants_short_turns() {
    utsname system{};
    int major = 0;
    int minor = 0;
    return uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 12));
}

// Only the turn changes: a niceness that the thread had (as from a user's `nice`) is kept, and a
// system that grants short turns gives the thread a turn of 100 microseconds.
TEST(ShortTurns, OnlyTheTurnChangesAndTheNicenessStays) {
    std::thread([] {
        const auto thread_id = static_cast<id_t>(syscall(SYS_gettid));
        ASSERT_EQ(setpriority(PRIO_PROCESS, thread_id, 5), 0);
        const std::uint64_t before = turn_nanoseconds_of_this_thread();
        scripts::os::ask_for_short_turns_on_this_thread();
        EXPECT_EQ(getpriority(PRIO_PROCESS, thread_id), 5);
        const std::uint64_t after = turn_nanoseconds_of_this_thread();
        RecordProperty("turn_before_ns", std::to_string(before));
        RecordProperty("turn_after_ns", std::to_string(after));
        if (kernel_grants_short_turns() && before != 0) {
            EXPECT_EQ(after, 100'000U);
        } else {
            EXPECT_EQ(after, before);
        }
    }).join();
}
#endif

} // namespace
