// The hand-over of work from receivers on any thread to the GUI thread: run in order of arrival, in
// runs of bounded size, paced so that a flood leaves the toolkit's own events their turn, kept in
// order around modal loops, and dropped once its owner has closed it or is gone. No toolkit in
// here: the owner says how to run something on the GUI thread soon, and after a pause.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace hub {

// The window's pacing, which the benchmark driver copies: a run takes at most this much work, and
// while more keeps arriving the next run begins after this pause.
inline constexpr std::size_t gui_max_work_per_run = 2000;
inline constexpr std::chrono::milliseconds gui_run_pause{10};

template <class Work> class GuiHandOver {
    struct Core;

  public:
    // Queues `run` on the GUI thread's event loop, behind what is queued there already. Called from
    // any thread, and only while no run is waiting.
    using RunSoon = std::function<void(std::function<void()> run)>;
    // Runs `run` on the GUI thread after a pause in which the toolkit handles its own events. Called
    // on the GUI thread, and only while no run is waiting.
    using RunAfterPause = std::function<void(std::function<void()> run)>;

    // The work of one run, taken in order of arrival by the handler. GUI thread only.
    class Batch {
      public:
        // The next piece of work; absent at the end of the run, and once the hand-over has closed.
        std::optional<Work> next() {
            if (items_.empty() || core_.is_closed)
                return std::nullopt;
            Work work = std::move(items_.front());
            items_.pop_front();
            return work;
        }

        // Hands the rest of this run to a later run that begins after a pause, and ends this run
        // after the current piece. For work that opens a modal loop: the later run goes on inside
        // that loop, so what arrives while a dialog is open is still handled in order.
        void defer_rest() {
            if (is_deferred_)
                return;
            is_deferred_ = true;
            core_.put_back(items_);
            core_.run_after_pause(core_.make_run());
        }

      private:
        friend struct Core;
        explicit Batch(Core& core) : core_(core) {}

        Core& core_;
        std::deque<Work> items_;
        bool is_deferred_ = false;
    };

    // Runs on the GUI thread with the work of one run.
    using Handler = std::function<void(Batch& batch)>;

    // Runs take at most `max_per_run` pieces, so that one run never holds the GUI thread for long.
    GuiHandOver(RunSoon run_soon, RunAfterPause run_after_pause, Handler handler,
                std::size_t max_per_run = gui_max_work_per_run)
        : core_(std::make_shared<Core>(std::move(run_soon), std::move(run_after_pause), std::move(handler),
                                       max_per_run)) {}

    // Drops what is queued; runs that are still waiting do nothing.
    ~GuiHandOver() { core_->close(); }

    GuiHandOver(const GuiHandOver&) = delete;
    GuiHandOver& operator=(const GuiHandOver&) = delete;

    // Any thread: queues the work. The first piece after a quiet spell asks for a run soon; while a
    // run is waiting or under way, later pieces join it.
    void hand_over(Work work) { core_->hand_over(std::move(work)); }

    // GUI thread: drops what is queued and everything handed over from now on, also the rest of a
    // run under way. For an owner that is closing.
    void close() { core_->close(); }

  private:
    // Shared with the runs that are waiting, which hold it weakly: a run that begins after the
    // hand-over has gone does nothing, and one under way keeps it alive until it ends.
    struct Core : std::enable_shared_from_this<Core> {
        Core(RunSoon run_soon_, RunAfterPause run_after_pause_, Handler handler_, std::size_t max_per_run_)
            : run_soon(std::move(run_soon_)), run_after_pause(std::move(run_after_pause_)),
              handler(std::move(handler_)), max_per_run(max_per_run_) {}

        void hand_over(Work work) {
            bool is_run_needed = false;
            {
                std::lock_guard lock(mutex);
                if (is_closed)
                    return;
                queue.push_back(std::move(work));
                if (!is_run_waiting)
                    is_run_waiting = is_run_needed = true;
            }
            if (is_run_needed)
                run_soon(make_run());
        }

        void close() {
            std::lock_guard lock(mutex);
            is_closed = true;
            queue.clear();
        }

        std::function<void()> make_run() {
            return [weak = this->weak_from_this()] {
                if (const auto core = weak.lock())
                    core->run();
            };
        }

        void put_back(std::deque<Work>& items) {
            std::lock_guard lock(mutex);
            if (!is_closed)
                queue.insert(queue.begin(), std::make_move_iterator(items.begin()),
                             std::make_move_iterator(items.end()));
            items.clear();
        }

        // GUI thread.
        void run() {
            Batch batch(*this);
            std::size_t count = 0;
            {
                std::lock_guard lock(mutex);
                count = std::min(queue.size(), max_per_run);
                for (std::size_t i = 0; i < count; ++i) {
                    batch.items_.push_back(std::move(queue.front()));
                    queue.pop_front();
                }
            }
            handler(batch);
            // A deferred run has its successor waiting already.
            if (batch.is_deferred_)
                return;
            // What the handler left is still due, before anything that came later.
            put_back(batch.items_);
            bool is_run_needed = false;
            {
                std::lock_guard lock(mutex);
                // Quiet only after a pause in which nothing arrived: while work keeps coming, what
                // comes joins the next paced run instead of asking for a run of its own, so a
                // steady stream costs one run per pause, not one per piece or two.
                if (is_closed || (queue.empty() && count == 0))
                    is_run_waiting = false;
                else
                    is_run_needed = true;
            }
            // Go on after a pause rather than at once, since a run queued soon would come before
            // the toolkit's own events and a flood would starve them.
            if (is_run_needed)
                run_after_pause(make_run());
        }

        const RunSoon run_soon;
        const RunAfterPause run_after_pause;
        const Handler handler;
        const std::size_t max_per_run;

        std::mutex mutex; // guards queue and is_run_waiting, and is held to set is_closed
        std::deque<Work> queue;
        // A run is waiting or under way; it picks up whatever arrives meanwhile.
        bool is_run_waiting = false;
        // Written under `mutex`, also read without it on the GUI thread between pieces of a run.
        std::atomic<bool> is_closed{false};
    };

    std::shared_ptr<Core> core_;
};

} // namespace hub
