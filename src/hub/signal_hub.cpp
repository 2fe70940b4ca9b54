// Registry and delivery of the signal hub.
#include "hub/signal_hub.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace hub::detail {

// One receiver. Deliveries enter and leave it; detaching waits until no other thread is inside.
class Slot {
  public:
    Slot(std::type_index type, Deliver deliver) : type_(type), deliver_(std::move(deliver)) {}

    std::type_index type() const { return type_; }

    bool enter() {
        std::lock_guard lock(mutex_);
        if (!is_attached_)
            return false;
        callers_.push_back(std::this_thread::get_id());
        return true;
    }

    void leave() {
        std::lock_guard lock(mutex_);
        callers_.erase(std::find(callers_.begin(), callers_.end(), std::this_thread::get_id()));
        left_.notify_all();
    }

    // Calls from the detaching thread itself are not waited for: they are further up its own stack.
    void close() {
        std::unique_lock lock(mutex_);
        is_attached_ = false;
        const auto self = std::this_thread::get_id();
        left_.wait(lock, [&] {
            return std::all_of(callers_.begin(), callers_.end(),
                               [&](std::thread::id id) { return id == self; });
        });
    }

    void call(const void* payload, const void* sender) { deliver_(payload, sender); }

  private:
    const std::type_index type_;
    Deliver deliver_;
    std::mutex mutex_; // guards is_attached_ and callers_
    std::condition_variable left_;
    bool is_attached_ = true;
    std::vector<std::thread::id> callers_; // threads inside deliver_ now, once per nested call
};

namespace {

class Registry {
  public:
    std::shared_ptr<Slot> attach(std::string_view name, std::type_index type, Deliver deliver) {
        auto slot = std::make_shared<Slot>(type, std::move(deliver));
        std::unique_lock lock(mutex_);
        auto& slots = slots_[std::string(name)];
        // Copy on write: senders hold on to the old vector while they deliver.
        auto next = std::make_shared<SlotList>(slots ? *slots : SlotList{});
        next->push_back(slot);
        slots = std::move(next);
        return slot;
    }

    void detach(const std::shared_ptr<Slot>& slot) {
        {
            std::unique_lock lock(mutex_);
            for (auto& [name, slots] : slots_) {
                if (!slots || std::find(slots->begin(), slots->end(), slot) == slots->end())
                    continue;
                auto next = std::make_shared<SlotList>();
                std::copy_if(slots->begin(), slots->end(), std::back_inserter(*next),
                             [&](const auto& other) { return other != slot; });
                slots = std::move(next);
                break;
            }
        }
        slot->close();
    }

    std::shared_ptr<const std::vector<std::shared_ptr<Slot>>> receivers(std::string_view name) {
        std::shared_lock lock(mutex_);
        auto found = slots_.find(name);
        return found == slots_.end() ? nullptr : found->second;
    }

  private:
    using SlotList = std::vector<std::shared_ptr<Slot>>;
    std::shared_mutex mutex_; // guards slots_; never held while a receiver runs
    std::map<std::string, std::shared_ptr<const SlotList>, std::less<>> slots_;
};

// Never destroyed: detached threads may still send while the process tears down.
Registry& registry() {
    static auto* const instance = new Registry;
    return *instance;
}

} // namespace

std::shared_ptr<Slot> attach(std::string_view name, std::type_index type, Deliver deliver) {
    return registry().attach(name, type, std::move(deliver));
}

void detach(const std::shared_ptr<Slot>& slot) {
    registry().detach(slot);
}

void dispatch(std::string_view name, std::type_index type, const void* payload, const void* sender) {
    auto receivers = registry().receivers(name);
    if (!receivers)
        return;
    std::exception_ptr first_failure;
    for (const auto& slot : *receivers) {
        // A receiver registered under this name with another payload type cannot read this one.
        if (slot->type() != type || !slot->enter())
            continue;
        try {
            slot->call(payload, sender);
        } catch (...) {
            if (!first_failure)
                first_failure = std::current_exception();
        }
        slot->leave();
    }
    if (first_failure)
        std::rethrow_exception(first_failure);
}

} // namespace hub::detail

namespace hub {

Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        slot_ = std::move(other.slot_);
    }
    return *this;
}

void Subscription::reset() {
    if (auto slot = std::move(slot_))
        detail::detach(slot);
}

} // namespace hub
