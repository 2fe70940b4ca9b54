// A budget shared by every server of the process, taken in amounts with a bounded wait: the turns
// to read a listing or decode a picture, the memory of the archives in progress.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace scripts {

class SharedBudget {
  public:
    // How often a waiter with a `give_up` test asks it.
    static constexpr auto give_up_look_interval = std::chrono::milliseconds(200);

    // Takes `amount` when what is taken then stays at most `limit`, waiting at most `wait` for that.
    // Waiters take their turns in the order they came, so that the first asked is the first
    // served (a grid's pictures in the page's order). A take that does not wait joins no queue:
    // it succeeds whenever the amount fits, which lets work under way grow ahead of new work.
    // A waiter whose `give_up` says so leaves the queue, within `give_up_look_interval`.
    bool take(std::uint64_t amount, std::uint64_t limit, std::chrono::milliseconds wait,
              const std::function<bool()>& give_up = nullptr) {
        std::unique_lock lock(mutex_);
        const auto fits = [&] { return taken_ + amount <= limit; };
        if (wait.count() <= 0 || waiting_.empty() || amount > limit) {
            if (fits()) {
                taken_ += amount;
                return true;
            }
            // Never fits, or not asked to wait: nothing to queue for.
            if (wait.count() <= 0 || amount > limit)
                return false;
        }
        const std::uint64_t ticket = next_ticket_++;
        waiting_.push_back(ticket);
        const auto deadline = std::chrono::steady_clock::now() + wait;
        auto next_look = give_up ? std::chrono::steady_clock::now() + give_up_look_interval : deadline;
        bool is_taken = false;
        while (true) {
            if (waiting_.front() == ticket && fits()) {
                taken_ += amount;
                is_taken = true;
                break;
            }
            auto now = std::chrono::steady_clock::now();
            if (now >= next_look && now < deadline) {
                lock.unlock();
                const bool is_given_up = give_up();
                lock.lock();
                if (is_given_up)
                    break;
                now = std::chrono::steady_clock::now();
                next_look = now + give_up_look_interval;
            }
            if (now >= deadline)
                break;
            changed_.wait_until(lock, std::min(deadline, next_look));
        }
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
        lock.unlock();
        // The queue's head changed, or there may be room left for the next one.
        changed_.notify_all();
        return is_taken;
    }

    // Gives `amount` back; whether nothing is taken now.
    bool give_back(std::uint64_t amount) {
        bool is_all_back = false;
        {
            std::lock_guard lock(mutex_);
            taken_ -= amount;
            is_all_back = taken_ == 0;
        }
        // Every waiter, as the head may have a limit of its own; only the head goes on.
        changed_.notify_all();
        return is_all_back;
    }

    std::size_t waiting_count() {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }

  private:
    std::mutex mutex_; // guards taken_, waiting_ and next_ticket_
    std::condition_variable changed_;
    std::uint64_t taken_ = 0;
    std::deque<std::uint64_t> waiting_; // tickets of the waiters, first come first
    std::uint64_t next_ticket_ = 0;
};

} // namespace scripts
