// A recorder of "Server Status" messages for the tests, read through the status vocabulary.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hub/signal_hub.h"
#include "scripts/messages/server_status.h"

namespace test_support {

// Records every "Server Status" map, from any thread, for as long as it lives.
class StatusRecorder {
  public:
    StatusRecorder()
        : subscription_(hub::subscribe<scripts::ServerStatus>([this](const scripts::ServerStatus& status) {
              std::lock_guard lock(mutex_);
              statuses_.push_back(status.data);
              changed_.notify_all();
          })) {}

    std::vector<scripts::StatusMap> statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

    // Waits until `count` maps have arrived that satisfy `is_wanted`; false on time-out.
    template <class Predicate>
    bool wait_for(Predicate is_wanted, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t found = 0;
            for (const auto& status : statuses_)
                found += is_wanted(status) ? 1 : 0;
            return found >= count;
        });
    }

    // Waits until `count` maps of that kind have arrived.
    bool wait_for(scripts::StatusKind kind, std::size_t count = 1) const {
        return wait_for(
            [kind](const scripts::StatusMap& status) { return scripts::read_status(status).find(kind); },
            count);
    }

    // Waits until `count` maps of that kind with that text have arrived.
    bool wait_for(scripts::StatusKind kind, std::string_view text, std::size_t count = 1) const {
        return wait_for(
            [&](const scripts::StatusMap& status) {
                const auto part = scripts::read_status(status).find(kind);
                return part && part->text == text;
            },
            count);
    }

    // The texts of the parts of that kind received so far, in order.
    std::vector<std::string> texts_of(scripts::StatusKind kind) const {
        std::vector<std::string> texts;
        for (const auto& status : statuses())
            if (const auto part = scripts::read_status(status).find(kind))
                texts.emplace_back(part->text);
        return texts;
    }

    // The log lines received so far, in order.
    std::vector<std::string> log_lines() const { return texts_of(scripts::StatusKind::log); }

  private:
    mutable std::mutex mutex_; // guards statuses_
    mutable std::condition_variable changed_;
    std::vector<scripts::StatusMap> statuses_;
    hub::Subscription subscription_; // last: ends first
};

} // namespace test_support
