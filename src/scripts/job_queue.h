// The unbounded, thread-safe first-in first-out queue through which the window hands jobs to the
// interface monitor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace scripts {

// A job is a list whose first item names the monitor operation to run.
using Job = std::vector<std::string>;

class JobQueue {
  public:
    // Never waits and never fails (no bound on the length).
    void put(Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            ++unfinished_;
        }
        put_.notify_one();
    }

    // Waits without limit until a job is there.
    Job take() {
        std::unique_lock lock(mutex_);
        put_.wait(lock, [this] { return !jobs_.empty(); });
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
    }

    // Marks one taken job as done.
    void task_done() {
        {
            std::lock_guard lock(mutex_);
            if (unfinished_ > 0)
                --unfinished_;
        }
        done_.notify_all();
    }

    // Waits until every job put so far has been marked done.
    void join() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return unfinished_ == 0; });
    }

    // Jobs waiting to be taken.
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }

    // Copy of the jobs waiting to be taken, oldest first.
    std::vector<Job> snapshot() const {
        std::lock_guard lock(mutex_);
        return {jobs_.begin(), jobs_.end()};
    }

  private:
    mutable std::mutex mutex_; // guards jobs_ and unfinished_
    std::condition_variable put_;
    std::condition_variable done_;
    std::deque<Job> jobs_;
    std::size_t unfinished_ = 0; // put but not yet marked done
};

} // namespace scripts
