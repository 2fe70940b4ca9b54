// Process-wide publish/subscribe hub: named signals, typed payloads, synchronous delivery.
#pragma once

#include <concepts>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <typeindex>

namespace hub {

// A signal is a payload type that carries its own name:
//   struct ServerStatus { static constexpr std::string_view name = "Server Status"; StatusMap data; };
// The payload's fields are the signal's named values, so a sender that forgets one, or a receiver
// that reads one of the wrong type, does not compile.
template <class S>
concept Signal = std::is_class_v<S> && requires {
    { S::name } -> std::convertible_to<std::string_view>;
};

namespace detail {

class Slot;

// Type-erased delivery; `payload` points at a value of the slot's payload type.
using Deliver = std::function<void(const void* payload, const void* sender)>;

std::shared_ptr<Slot> attach(std::string_view name, std::type_index type, Deliver deliver);
void detach(const std::shared_ptr<Slot>& slot);
void dispatch(std::string_view name, std::type_index type, const void* payload, const void* sender);

} // namespace detail

// Handle of one subscription. It lasts exactly as long as this object: once the destructor (or
// reset) returns, the receiver is never called again and no call to it is still running, except
// one on the destroying thread itself (a receiver may end its own subscription).
class Subscription {
  public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset();

  private:
    explicit Subscription(std::shared_ptr<detail::Slot> slot) : slot_(std::move(slot)) {}
    template <Signal S, class F> friend Subscription subscribe(F&& receiver);

    std::shared_ptr<detail::Slot> slot_;
};

// Subscribes `receiver` to S from any sender. The receiver takes `const S&`, or `const S&` and the
// sender (`const void*`, null when the send named none). Thread-safe; may be called from a receiver.
template <Signal S, class F> [[nodiscard]] Subscription subscribe(F&& receiver) {
    static_assert(std::is_invocable_v<F&, const S&> || std::is_invocable_v<F&, const S&, const void*>,
                  "a receiver takes the signal's payload, and optionally the sender");
    detail::Deliver deliver = [fn = std::forward<F>(receiver)](const void* payload,
                                                               const void* sender) mutable {
        const S& value = *static_cast<const S*>(payload);
        if constexpr (std::is_invocable_v<F&, const S&, const void*>)
            fn(value, sender);
        else
            fn(value);
    };
    return Subscription(detail::attach(S::name, std::type_index(typeid(S)), std::move(deliver)));
}

// Calls every receiver of S::name on this thread, and returns when all have run. Sends from many
// threads run in parallel; no lock is held while a receiver runs, so receivers may send or subscribe.
// An exception from a receiver propagates to the sender after the remaining receivers have run.
template <Signal S> void send(const S& payload, const void* sender = nullptr) {
    detail::dispatch(S::name, std::type_index(typeid(S)), &payload, sender);
}

} // namespace hub
