// A budget shared by every server of the process, taken in amounts with a bounded wait: the turns
// to read a listing, the memory of the archives in progress.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace scripts {

class SharedBudget {
  public:
    // Takes `amount` when what is taken then stays at most `limit`, waiting at most `wait` for that.
    bool take(std::uint64_t amount, std::uint64_t limit, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!given_back_.wait_for(lock, wait, [&] { return taken_ + amount <= limit; }))
            return false;
        taken_ += amount;
        return true;
    }

    // Gives `amount` back; whether nothing is taken now.
    bool give_back(std::uint64_t amount) {
        bool is_all_back = false;
        {
            std::lock_guard lock(mutex_);
            taken_ -= amount;
            is_all_back = taken_ == 0;
        }
        // Every waiter, as each may have a limit of its own.
        given_back_.notify_all();
        return is_all_back;
    }

  private:
    std::mutex mutex_; // guards taken_
    std::condition_variable given_back_;
    std::uint64_t taken_ = 0;
};

} // namespace scripts
