// InterfaceMonitor with a scripted adapter source: the job loop, the change check, announcements
// and what the monitor survives.
#include "scripts/interface_monitor.h"

#include "message_samples.h"
#include "scripts/background_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using scripts::AdapterDescription;
using scripts::InterfaceList;
using scripts::InterfaceUpdate;
using scripts::Job;
using scripts::JobQueue;

// Both jobs are built once and reused, so a queue snapshot compares equal to them and the last
// test can take their first items to build mixed jobs.
const Job send_update = scripts::send_update_job();
const Job check_changes = scripts::check_changes_job();

// Long enough never to be reached on a working monitor; only a hang runs into it.
constexpr auto hang_limit = 10s;

// One step of the script: what a single call to read() gives back, and whether it must wait first.
struct ScriptedRead {
    std::optional<std::vector<AdapterDescription>> adapters{}; // absent: this read throws
    std::shared_future<void> release{};                        // when valid, the read waits for it
};

// The reads a source will give, in order; the last one repeats once the script is used up.
struct Script {
    std::mutex mutex; // guards everything below
    // Notified after each read has counted itself, outside the lock, so a waiting test can take
    // the mutex at once.
    std::condition_variable read_begun;
    std::deque<ScriptedRead> reads;
    ScriptedRead last;
    // Counts every call to read(), including calls that then wait or throw, because it is raised
    // before either happens.
    int reads_begun = 0;

    // Returns false only when hang_limit passes first. The predicate is checked before any wait,
    // so reads that began earlier still count.
    bool wait_for_reads_begun(int count) {
        std::unique_lock lock(mutex);
        return read_begun.wait_for(lock, hang_limit, [&] { return reads_begun >= count; });
    }
};

class ScriptedSource : public scripts::AdapterSource {
  public:
    explicit ScriptedSource(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    // Takes the next scripted step under the lock, or repeats `last` once the deque is empty. With
    // two steps scripted, the third and later calls give the second again. An unscripted source
    // repeats a default step with no adapters, so every read throws. The step is copied out so
    // that waiting and throwing happen unlocked, and tests can inspect the script and queue while
    // a read blocks.
    std::vector<AdapterDescription> read() override {
        ScriptedRead step;
        {
            std::lock_guard lock(script_->mutex);
            ++script_->reads_begun;
            if (!script_->reads.empty()) {
                // Moved into `last` so that it becomes the step repeated after the script runs
                // out.
                script_->last = std::move(script_->reads.front());
                script_->reads.pop_front();
            }
            step = script_->last;
        }
        script_->read_begun.notify_all();
        // The future is shared, so a repeated step waits on the same promise; once that is set,
        // the wait returns at once.
        if (step.release.valid())
            step.release.wait();
        // A missing adapter list stands for a failed read.
        if (!step.adapters)
            throw std::runtime_error("scripted read failure");
        return *step.adapters;
    }

  private:
    std::shared_ptr<Script> script_;
};

AdapterDescription adapter(std::uint32_t index, std::string address = "10.0.0.5") {
    return {.index = index,
            .description = "adapter " + std::to_string(index),
            .ip_address = {std::move(address)},
            .ip_subnet = {"255.0.0.0"}};
}

// Keeps the given order, which the Reordered case relies on.
std::vector<AdapterDescription> adapters(std::initializer_list<std::uint32_t> indexes) {
    std::vector<AdapterDescription> list;
    for (auto index : indexes)
        list.push_back(adapter(index));
    return list;
}

// Reduces an announced list to its indexes so that whole announcement histories compare in one
// assertion.
std::vector<std::int64_t> indexes_of(const InterfaceList& list) {
    std::vector<std::int64_t> indexes;
    for (const auto& record : list)
        indexes.push_back(record.index);
    return indexes;
}

// Starts a monitor on a scripted source and records what it announces.
class MonitorTest : public testing::Test {
  protected:
    // Appends after anything already scripted. Tests call it before start(), so the monitor's
    // first read takes the first step.
    void script_reads(std::vector<ScriptedRead> reads) {
        std::lock_guard lock(script_->mutex);
        for (auto& read : reads)
            script_->reads.push_back(std::move(read));
    }

    // Subscribes before the monitor starts, so no announcement of this monitor can be missed.
    void start() {
        auto monitor =
            std::make_shared<scripts::InterfaceMonitor>(queue_, std::make_unique<ScriptedSource>(script_));
        // Used only as an identity, compared with the sender each announcement carries.
        const void* const monitor_id = monitor.get();
        // Only this test's monitor counts: monitors of earlier tests live on in the same process.
        subscription_ = hub::subscribe<InterfaceUpdate>(
            [this, monitor_id](const InterfaceUpdate& update, const void* sender) {
                if (sender != monitor_id)
                    return;
                std::lock_guard lock(announced_mutex_);
                announced_.push_back(update.interface_list);
            });
        // The monitor is handed over entirely; the test keeps only the queue and the script to
        // drive and observe it.
        scripts::start_background(std::move(monitor));
    }

    // Puts the jobs and returns once the monitor has marked every one of them done.
    void run_jobs(std::initializer_list<Job> jobs) {
        for (const auto& job : jobs)
            queue_->put(job);
        // Once join() returns, every announcement these jobs made is already recorded, so the test
        // can read it.
        queue_->join();
    }

    // Returns a copy taken under the lock, so callers can iterate it while the monitor thread
    // keeps appending.
    std::vector<std::shared_ptr<const InterfaceList>> announced() {
        std::lock_guard lock(announced_mutex_);
        return announced_;
    }

    std::vector<std::vector<std::int64_t>> announced_indexes() {
        std::vector<std::vector<std::int64_t>> all;
        for (const auto& list : announced())
            all.push_back(indexes_of(*list));
        return all;
    }

    std::shared_ptr<JobQueue> queue_ = std::make_shared<JobQueue>();
    // Shared by the test and the source, which is how a test scripts reads and counts them after
    // handing the source over.
    std::shared_ptr<Script> script_ = std::make_shared<Script>();

  private:
    std::mutex announced_mutex_; // guards announced_, filled on the monitor thread
    std::vector<std::shared_ptr<const InterfaceList>> announced_;
    hub::Subscription subscription_; // declared last: ends before what its receiver touches
};

TEST_F(MonitorTest, SendUpdateAnnouncesCompleteRecordsOfTheFirstRead) {
    script_reads({{.adapters = std::vector<AdapterDescription>{
                       {.index = 11,
                        .description = "Wired",
                        .ip_address = {"192.168.1.10", "fe80::1"},
                        .ip_subnet = {"255.255.255.0", "64"},
                        .default_ip_gateway = std::vector<std::string>{"192.168.1.1"},
                        .dhcp_enabled = true},
                       {.index = 4,
                        .description = "Wireless",
                        .ip_address = {"10.1.2.3"},
                        .ip_subnet = {"255.255.0.0"}},
                   }}});
    start();
    // send_update announces the list that is already stored; the only read is the one the monitor
    // made on starting.
    run_jobs({send_update});

    const auto lists = announced();
    ASSERT_EQ(lists.size(), 1u);
    const InterfaceList& list = *lists[0];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].index, 11);
    EXPECT_EQ(list[0].description, "Wired");
    EXPECT_EQ(list[0].ip_addresses, (std::vector<std::string>{"192.168.1.10", "fe80::1"}));
    EXPECT_EQ(list[0].subnet_addresses, (std::vector<std::string>{"255.255.255.0", "64"}));
    EXPECT_EQ(list[0].gateway_addresses, std::vector<std::string>{"192.168.1.1"});
    EXPECT_TRUE(list[0].dhcp_enabled);
    EXPECT_EQ(list[0].broadcast_addresses,
              (std::vector<std::optional<std::string>>{"192.168.1.255", std::nullopt}));
    // Fields the source does not give stay at their defaults.
    EXPECT_EQ(list[0].interface_index, 0);
    EXPECT_FALSE(list[0].ip_enabled);
    EXPECT_EQ(list[1].index, 4);
    EXPECT_EQ(list[1].gateway_addresses, std::nullopt);
    EXPECT_FALSE(list[1].dhcp_enabled);
    EXPECT_EQ(list[1].broadcast_addresses, (std::vector<std::optional<std::string>>{"10.1.255.255"}));
}

// The start consumes the first read, the first check reads the same list, and the second check
// sees only the new address.
TEST_F(MonitorTest, AChangeOfAddressAloneIsNotAnnounced) {
    script_reads({{.adapters = std::vector{adapter(1, "10.0.0.5")}},
                  {.adapters = std::vector{adapter(1, "10.0.0.5")}},
                  {.adapters = std::vector{adapter(1, "10.0.0.99")}}});
    start();
    // Neither the first read nor unchanged checks announce anything.
    run_jobs({check_changes, check_changes});
    EXPECT_TRUE(announced().empty());

    // The stored record keeps the old address.
    run_jobs({send_update});
    const auto lists = announced();
    ASSERT_EQ(lists.size(), 1u);
    ASSERT_EQ(lists[0]->size(), 1u);
    EXPECT_EQ((*lists[0])[0].ip_addresses, std::vector<std::string>{"10.0.0.5"});
}

struct ListChange {
    const char* name;
    std::vector<AdapterDescription> before, after;
};

// Lets gtest print a case by its name instead of dumping its vectors.
void PrintTo(const ListChange& change, std::ostream* out) {
    *out << change.name;
}

class MonitorChange : public MonitorTest, public testing::WithParamInterface<ListChange> {};

// The start stores `before`, and the check reads `after`. It is announced twice: once by the check
// and once by send_update, which shows that `after` is now stored.
TEST_P(MonitorChange, IsAnnouncedAndStored) {
    script_reads({{.adapters = GetParam().before}, {.adapters = GetParam().after}});
    start();
    run_jobs({check_changes, send_update});
    std::vector<std::int64_t> after;
    for (const auto& a : GetParam().after)
        after.push_back(a.index);
    EXPECT_EQ(announced_indexes(), (std::vector<std::vector<std::int64_t>>{after, after}));
}

INSTANTIATE_TEST_SUITE_P(Lists, MonitorChange,
                         testing::Values(ListChange{"Reordered", adapters({1, 2}), adapters({2, 1})},
                                         ListChange{"Replaced", adapters({1, 2}), adapters({1, 3})},
                                         ListChange{"Added", adapters({1}), adapters({1, 2})},
                                         ListChange{"Removed", adapters({1, 2}), adapters({2})},
                                         ListChange{"FirstAdapter", adapters({}), adapters({5})},
                                         ListChange{"LastAdapterGone", adapters({5}), adapters({})}),
                         [](const auto& change) { return std::string(change.param.name); });

// Tests that a job is not taken while the first read is still going.
TEST_F(MonitorTest, SendUpdatePutDuringTheFirstReadWaitsForIt) {
    std::promise<void> release;
    script_reads({{.adapters = adapters({7}), .release = release.get_future().share()}});
    start();
    // Makes sure the monitor is inside its first read before the job is put.
    ASSERT_TRUE(script_->wait_for_reads_begun(1));

    queue_->put(send_update);
    // The monitor is inside its first read, so the job must still be waiting.
    EXPECT_EQ(queue_->size(), 1u);
    EXPECT_TRUE(announced().empty());

    // The first read finishes, and only then is the waiting job taken.
    release.set_value();
    queue_->join();
    EXPECT_EQ(announced_indexes(), (std::vector<std::vector<std::int64_t>>{{7}}));
}

// The start reads {1}, and the check blocks in its read of {1, 2}. After the release: the check
// announces {1, 2}, send_update {1, 2}, the next check reads {2} and announces it, and send_update
// announces {2}.
TEST_F(MonitorTest, JobsPutDuringASlowReadRunAfterwardsInOrder) {
    std::promise<void> release;
    script_reads({{.adapters = adapters({1})},
                  {.adapters = adapters({1, 2}), .release = release.get_future().share()},
                  {.adapters = adapters({2})}});
    start();
    queue_->put(check_changes);
    // Two reads: the one at start and the blocked one of the first check.
    ASSERT_TRUE(script_->wait_for_reads_begun(2));

    const std::vector<Job> during_read{send_update, check_changes, send_update};
    for (const auto& job : during_read)
        queue_->put(job);
    // Equality shows that none of the three was taken while the read blocks, and that their order
    // is kept.
    EXPECT_EQ(queue_->snapshot(), during_read);

    release.set_value();
    queue_->join();
    EXPECT_EQ(announced_indexes(), (std::vector<std::vector<std::int64_t>>{{1, 2}, {1, 2}, {2}, {2}}));
}

// The failed first read leaves an empty list, which send_update announces. The first check reads
// {1}, a change. The failed second check keeps {1}, which send_update repeats. The last check
// reads {1, 2}.
TEST_F(MonitorTest, AFailedReadKeepsTheStoredListAndTheMonitorGoesOn) {
    script_reads({{.adapters = std::nullopt}, // the first read
                  {.adapters = adapters({1})},
                  {.adapters = std::nullopt},
                  {.adapters = adapters({1, 2})}});
    start();
    run_jobs({send_update, check_changes, check_changes, send_update, check_changes});
    EXPECT_EQ(announced_indexes(), (std::vector<std::vector<std::int64_t>>{{}, {1}, {1}, {1, 2}}));
}

// This receiver takes every announcement and throws on each one. The recording receiver must still
// get all three.
TEST_F(MonitorTest, AThrowingReceiverDoesNotStopTheMonitor) {
    script_reads({{.adapters = adapters({1})}, {.adapters = adapters({2})}});
    start();
    int throws = 0; // read after join(), which orders it after the monitor's writes
    auto failing = hub::subscribe<InterfaceUpdate>([&](const InterfaceUpdate&) {
        ++throws;
        throw std::runtime_error("receiver failure");
    });
    run_jobs({send_update, check_changes, send_update});
    EXPECT_EQ(throws, 3);
    EXPECT_EQ(announced_indexes(), (std::vector<std::vector<std::int64_t>>{{1}, {2}, {2}}));
}

// The first item of each job decides what it does: the first job acts as send_update and announces
// {1}, and the second acts as check_changes and reads {1, 2}.
TEST_F(MonitorTest, EmptyAndUnknownJobsAreSkippedAndExtraItemsIgnored) {
    script_reads({{.adapters = adapters({1})}, {.adapters = adapters({1, 2})}});
    start();
    for (const Job& job : test_support::not_jobs())
        queue_->put(job);
    run_jobs(
        {{send_update.front(), check_changes.front()}, {check_changes.front(), send_update.front(), "x"}});
    EXPECT_EQ(announced_indexes(), (std::vector<std::vector<std::int64_t>>{{1}, {1, 2}}));
    // reads_begun is guarded by the script's mutex; a count of 2 also shows that none of the
    // non-jobs read anything.
    std::lock_guard lock(script_->mutex);
    EXPECT_EQ(script_->reads_begun, 2); // the first read and the one check_changes
}

} // namespace
