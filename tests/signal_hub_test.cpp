// The signal hub: delivery order and thread, sender, receiver lifetime, concurrent sends.
#include "hub/signal_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Ping {
    static constexpr std::string_view name = "Test Ping";
    int value = 0;
};

struct Other {
    static constexpr std::string_view name = "Test Other";
};

// Same name as Ping with another payload: must never reach Ping's receivers.
struct PingImpostor {
    static constexpr std::string_view name = "Test Ping";
    std::string text;
};

// Receivers append to plain vectors without a lock, because they are expected to run on the sender
// thread while this thread only reads the vectors after the join.
TEST(HubDelivery, CallsEveryReceiverInSubscriptionOrderOnTheSendingThread) {
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    auto first = hub::subscribe<Ping>([&](const Ping& ping) {
        calls.push_back("first " + std::to_string(ping.value));
        threads.push_back(std::this_thread::get_id());
    });
    auto second = hub::subscribe<Ping>([&](const Ping& ping) {
        calls.push_back("second " + std::to_string(ping.value));
        threads.push_back(std::this_thread::get_id());
    });
    auto unrelated = hub::subscribe<Other>([&](const Other&) { calls.push_back("other"); });

    std::thread sender([] { hub::send(Ping{7}); });
    // The id is read before the join, because a joined std::thread reports a default-constructed
    // id, which could never match the ids the receivers recorded.
    const auto sender_id = sender.get_id();
    sender.join();

    // Only Ping was sent, so "other" must be absent. The two entries must come in subscription
    // order: first, then second.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 7", "second 7"}));
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0], sender_id);
    EXPECT_EQ(threads[1], sender_id);
}

TEST(HubDelivery, PassesTheSenderAndIgnoresPayloadsOfAnotherType) {
    // The pointer starts at its own address, a non-null value, so the later nullptr check can only
    // pass if the hub really passed null for a send with no sender.
    const void* seen_sender = &seen_sender;
    int calls = 0;
    auto sub = hub::subscribe<Ping>([&](const Ping&, const void* sender) {
        seen_sender = sender;
        ++calls;
    });
    int me = 0;
    hub::send(Ping{1}, &me);
    EXPECT_EQ(seen_sender, &me);
    hub::send(Ping{2});
    EXPECT_EQ(seen_sender, nullptr);
    // Same name, different payload type: if the hub delivered it to the Ping receiver, calls would
    // become 3 instead of staying at 2.
    hub::send(PingImpostor{"x"});
    EXPECT_EQ(calls, 2);
}

TEST(HubDelivery, ReceiverMaySendAndSubscribeWhileBeingCalled) {
    int others = 0;
    int late_calls = 0;
    // The optional lets the receiver subscribe only once. Without it, every send would add one
    // more late receiver.
    std::optional<hub::Subscription> late;
    auto other = hub::subscribe<Other>([&](const Other&) { ++others; });
    auto sub = hub::subscribe<Ping>([&](const Ping&) {
        hub::send(Other{});
        if (!late)
            late = hub::subscribe<Ping>([&](const Ping&) { ++late_calls; });
    });
    // During this first send, `late` is created inside the delivery. Since late_calls ends at 1
    // after two sends, a subscription made mid-delivery does not receive the send that is already
    // under way.
    hub::send(Ping{});
    EXPECT_EQ(others, 1);
    // The subscription made during the delivery receives the next send.
    hub::send(Ping{});
    EXPECT_EQ(late_calls, 1);
}

TEST(HubDelivery, FailingReceiverDoesNotStopTheOthersAndTheSenderLearnsOfIt) {
    int after = 0;
    // The failing receiver is subscribed first. Counting must still run after it throws, and the
    // exception must then come out of send.
    auto failing = hub::subscribe<Ping>([](const Ping&) { throw std::runtime_error("receiver failed"); });
    auto counting = hub::subscribe<Ping>([&](const Ping&) { ++after; });
    EXPECT_THROW(hub::send(Ping{}), std::runtime_error);
    EXPECT_EQ(after, 1);
}

TEST(HubLifetime, NoDeliveryAfterTheSubscriptionEnds) {
    int calls = 0;
    {
        auto sub = hub::subscribe<Ping>([&](const Ping&) { ++calls; });
        hub::send(Ping{});
    }
    hub::send(Ping{});
    EXPECT_EQ(calls, 1);

    auto sub = hub::subscribe<Ping>([&](const Ping&) { ++calls; });
    // Ending early through reset behaves like leaving the scope: no later delivery reaches the
    // receiver.
    sub.reset();
    hub::send(Ping{});
    EXPECT_EQ(calls, 1);
}

TEST(HubLifetime, EndingWaitsForADeliveryRunningOnAnotherThread) {
    std::promise<void> entered;
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    // The Subscription sits in a unique_ptr so that another thread can end it by resetting the
    // pointer.
    auto sub = std::make_unique<hub::Subscription>(hub::subscribe<Ping>([&](const Ping&) {
        entered.set_value();
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finished = true;
    }));
    std::thread sender([] { hub::send(Ping{}); });
    // The future guarantees the receiver is already running before the ending starts, so the race
    // being tested is certain to happen.
    entered.get_future().wait();

    auto ender = std::async(std::launch::async, [&] { sub.reset(); });
    // For 50 ms the reset must stay blocked, because the receiver is held in its loop until
    // `release` is set.
    EXPECT_EQ(ender.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the subscription ended while its receiver was still running";
    release = true;
    ender.get();
    // The reset returned only after the receiver had set `finished`, so ending a subscription
    // waits for its running delivery.
    EXPECT_TRUE(finished);
    sender.join();
}

TEST(HubLifetime, ReceiverMayEndItsOwnSubscription) {
    int calls = 0;
    hub::Subscription sub;
    sub = hub::subscribe<Ping>([&](const Ping&) {
        ++calls;
        // Unlike the cross-thread case, ending the subscription from inside its own receiver must
        // return at once. The second send then finds no receiver, so calls stays at 1.
        sub.reset();
    });
    hub::send(Ping{});
    hub::send(Ping{});
    EXPECT_EQ(calls, 1);
}

// Receivers come and go while many threads send; under ThreadSanitizer this also shows that no
// delivery touches a receiver after its subscription has ended.
TEST(HubConcurrency, ParallelSendsWhileReceiversComeAndGo) {
    constexpr int senders = 8;
    constexpr int sends_each = 2000;
    std::atomic<long> total{0};
    // Each send carries 1, so the expected total is 8 × 2000 = 16000. A missed delivery or a
    // double delivery changes the total.
    auto steady = hub::subscribe<Ping>([&](const Ping& ping) { total += ping.value; });

    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done) {
            auto counter = std::make_unique<std::atomic<int>>(0);
            // The receiver holds a raw pointer. Its memory is freed right after the reset, so this
            // relies on reset guaranteeing that no delivery follows it.
            auto sub = hub::subscribe<Ping>([c = counter.get()](const Ping&) { ++*c; });
            std::this_thread::yield();
            sub.reset();
            counter.reset(); // a late delivery would now write freed memory
        }
    });
    std::vector<std::thread> threads;
    threads.reserve(senders);
    for (int t = 0; t < senders; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < sends_each; ++i)
                hub::send(Ping{1});
        });
    for (auto& thread : threads)
        thread.join();
    // `done` is set only after every sender has finished, so subscriptions keep coming and going
    // for the whole sending period.
    done = true;
    churn.join();
    EXPECT_EQ(total.load(), long{senders} * sends_each);
}

TEST(HubConcurrency, SendsRunInParallel) {
    // Two sends that each wait for the other can only finish if neither blocks the hub.
    std::mutex mutex;
    std::condition_variable both_inside;
    int inside = 0;
    auto sub = hub::subscribe<Ping>([&](const Ping&) {
        std::unique_lock lock(mutex);
        ++inside;
        both_inside.notify_all();
        // Each receiver waits up to ten seconds for the other one. If the hub ran sends one at a
        // time, the first would time out here and fail the assertion.
        ASSERT_TRUE(both_inside.wait_for(lock, std::chrono::seconds(10), [&] { return inside == 2; }));
    });
    std::thread a([] { hub::send(Ping{}); });
    std::thread b([] { hub::send(Ping{}); });
    a.join();
    b.join();
    EXPECT_EQ(inside, 2);
}

} // namespace
