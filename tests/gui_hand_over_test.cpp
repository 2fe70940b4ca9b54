// The hand-over to the GUI thread, without a display: a made-up event loop stands in for the
// toolkit's, so that order, the size of runs, pacing under a flood, modal loops and a closed or
// vanished owner can be checked exactly.
#include "hub/gui_hand_over.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using HandOver = hub::GuiHandOver<int>;

constexpr std::size_t max_per_run = 2000;

// The GUI thread's loop as the hand-over sees it. One turn runs every call queued soon, also those
// queued meanwhile (as a toolkit runs its pending calls before its own events), then gives the
// toolkit its turn, then runs the calls whose pause had begun by then.
class FakeLoop {
  public:
    HandOver::RunSoon run_soon() {
        return [this](std::function<void()> run) {
            std::lock_guard lock(mutex_);
            soon_.push_back(std::move(run));
        };
    }

    HandOver::RunAfterPause run_after_pause() {
        return [this](std::function<void()> run) {
            std::lock_guard lock(mutex_);
            after_pause_.push_back(std::move(run));
        };
    }

    void turn() {
        turn_soon();
        ++toolkit_turns;
        turn_paused();
    }

    void turn_soon() {
        while (auto run = take(soon_))
            run();
    }

    // Runs only the calls whose pause had begun, as a modal dialog's own loop does with timers.
    void turn_paused() {
        std::deque<std::function<void()>> due;
        {
            std::lock_guard lock(mutex_);
            due.swap(after_pause_);
        }
        for (auto& run : due)
            run();
    }

    bool is_quiet() {
        std::lock_guard lock(mutex_);
        return soon_.empty() && after_pause_.empty();
    }

    int toolkit_turns = 0;

  private:
    std::function<void()> take(std::deque<std::function<void()>>& calls) {
        std::lock_guard lock(mutex_);
        if (calls.empty())
            return {};
        auto run = std::move(calls.front());
        calls.pop_front();
        return run;
    }

    std::mutex mutex_; // guards soon_ and after_pause_: producers queue from their own threads
    std::deque<std::function<void()>> soon_;
    std::deque<std::function<void()>> after_pause_;
};

// Handles each piece by recording it, and the size of every run.
struct Recorder {
    std::vector<int> handled;
    std::vector<std::size_t> run_sizes;
    std::function<void(int, HandOver::Batch&)> on_piece;

    HandOver::Handler handler() {
        return [this](HandOver::Batch& batch) {
            std::size_t size = 0;
            while (auto piece = batch.next()) {
                ++size;
                handled.push_back(*piece);
                if (on_piece)
                    on_piece(*piece, batch);
            }
            run_sizes.push_back(size);
        };
    }
};

std::vector<int> count_up(int from, int to) {
    std::vector<int> numbers;
    for (int i = from; i < to; ++i)
        numbers.push_back(i);
    return numbers;
}

TEST(GuiHandOver, RunsInOrderOfArrivalInRunsOfBoundedSize) {
    FakeLoop loop;
    Recorder recorder;
    HandOver hand_over(loop.run_soon(), loop.run_after_pause(), recorder.handler(), max_per_run);
    for (int i = 0; i < 4500; ++i)
        hand_over.hand_over(i);
    // One run soon, then the rest after pauses, each run no larger than the limit.
    loop.turn();
    EXPECT_EQ(recorder.run_sizes, (std::vector<std::size_t>{2000, 2000}));
    loop.turn();
    EXPECT_EQ(recorder.run_sizes, (std::vector<std::size_t>{2000, 2000, 500}));
    EXPECT_EQ(recorder.handled, count_up(0, 4500));

    // Work that comes right after a run joins the next paced run rather than asking for one soon.
    hand_over.hand_over(4500);
    loop.turn_soon();
    EXPECT_EQ(recorder.handled.size(), 4500u);
    loop.turn();
    EXPECT_EQ(recorder.handled.back(), 4500);
    // A pause in which nothing came ends the runs.
    loop.turn();
    EXPECT_TRUE(loop.is_quiet());

    // After a quiet spell the next piece asks for a run soon again.
    hand_over.hand_over(4501);
    loop.turn_soon();
    EXPECT_EQ(recorder.handled.back(), 4501);
    loop.turn();
    EXPECT_TRUE(loop.is_quiet());
}

TEST(GuiHandOver, KeepsEachSendersOrderWhileManySendAtOnce) {
    FakeLoop loop;
    Recorder recorder;
    HandOver hand_over(loop.run_soon(), loop.run_after_pause(), recorder.handler(), max_per_run);
    constexpr int senders = 4;
    constexpr int pieces_each = 5000;
    std::vector<std::thread> threads;
    threads.reserve(senders);
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&hand_over, s] {
            for (int i = 0; i < pieces_each; ++i)
                hand_over.hand_over(s * pieces_each + i);
        });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (recorder.handled.size() < senders * pieces_each && std::chrono::steady_clock::now() < deadline) {
        loop.turn();
        std::this_thread::sleep_for(1ms);
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(recorder.handled.size(), static_cast<std::size_t>(senders * pieces_each));
    std::vector<int> next(senders, 0);
    for (const int piece : recorder.handled) {
        const int s = piece / pieces_each;
        ASSERT_EQ(piece % pieces_each, next[s]) << "out of order";
        ++next[s];
    }
    for (const std::size_t size : recorder.run_sizes)
        EXPECT_LE(size, max_per_run);
}

// Receivers that keep sending faster than the GUI thread handles: every run leaves more behind it.
// A run queued soon after each run would come before the toolkit's events for as long as the flood
// lasted; paced runs leave the toolkit a turn after every two runs at most.
TEST(GuiHandOver, AFloodCannotStarveTheLoop) {
    FakeLoop loop;
    Recorder recorder;
    constexpr int flood = 30'000;
    int sent = 0;
    HandOver hand_over(loop.run_soon(), loop.run_after_pause(), recorder.handler(), max_per_run);
    recorder.on_piece = [&](int, HandOver::Batch&) {
        for (int i = 0; i < 2 && sent < flood; ++i)
            hand_over.hand_over(sent++);
    };
    hand_over.hand_over(sent++);
    std::size_t handled_before = 0;
    int turns = 0;
    while (recorder.handled.size() < flood && turns < 1000) {
        loop.turn();
        ++turns;
        EXPECT_LE(recorder.handled.size() - handled_before, 2 * max_per_run) << "turn " << turns;
        handled_before = recorder.handled.size();
    }
    EXPECT_EQ(recorder.handled, count_up(0, flood));
    EXPECT_GE(loop.toolkit_turns, 8) << "the flood was handled without a pause for the toolkit";
    loop.turn();
    EXPECT_TRUE(loop.is_quiet());
}

// Work that opens a modal loop defers the rest of its run; the deferred run goes on inside that
// loop, and so does what arrives while the dialog is open, in order.
TEST(GuiHandOver, WorkOpeningAModalLoopKeepsTheOrder) {
    FakeLoop loop;
    std::vector<std::string> trace;
    HandOver* self = nullptr;
    HandOver hand_over(
        loop.run_soon(), loop.run_after_pause(),
        [&](HandOver::Batch& batch) {
            while (auto piece = batch.next()) {
                if (*piece != 2) {
                    trace.push_back(std::to_string(*piece));
                    continue;
                }
                batch.defer_rest();
                trace.push_back("dialog opens");
                self->hand_over(6); // arrives while the dialog is open
                loop.turn_paused();
                trace.push_back("dialog closes");
            }
        },
        max_per_run);
    self = &hand_over;
    for (int i = 1; i <= 5; ++i)
        hand_over.hand_over(i);
    loop.turn();
    EXPECT_EQ(trace, (std::vector<std::string>{"1", "dialog opens", "3", "4", "5", "6", "dialog closes"}));
    EXPECT_TRUE(loop.is_quiet());
}

TEST(GuiHandOver, DropsWorkOnceTheOwnerHasClosedOrIsGone) {
    {
        // Closed during a run, as a window that closes: the rest of the run and later work are dropped.
        FakeLoop loop;
        Recorder recorder;
        HandOver hand_over(loop.run_soon(), loop.run_after_pause(), recorder.handler(), max_per_run);
        recorder.on_piece = [&](int piece, HandOver::Batch&) {
            if (piece == 1)
                hand_over.close();
        };
        for (int i = 0; i < 5; ++i)
            hand_over.hand_over(i);
        loop.turn();
        hand_over.hand_over(5);
        loop.turn();
        EXPECT_EQ(recorder.handled, (std::vector<int>{0, 1}));
        EXPECT_TRUE(loop.is_quiet());
    }
    {
        // Gone before its runs began: they do nothing.
        FakeLoop loop;
        Recorder recorder;
        auto hand_over = std::make_unique<HandOver>(loop.run_soon(), loop.run_after_pause(),
                                                    recorder.handler(), max_per_run);
        for (int i = 0; i < 3000; ++i)
            hand_over->hand_over(i);
        loop.turn_soon(); // one run handled 2000; the next waits for its pause
        hand_over.reset();
        loop.turn();
        EXPECT_EQ(recorder.handled.size(), max_per_run);
        EXPECT_TRUE(loop.is_quiet());
    }
}

} // namespace
