// InterfaceMonitor: the background thread that reads the network adapters and announces them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/signal_hub.h"
#include "scripts/datastore.h"
#include "scripts/interfaces/adapter_source.h"
#include "scripts/job_queue.h"

namespace scripts {

using InterfaceList = std::vector<InterfaceConfig>;

// Sent by the monitor, naming itself as sender. The list is never changed after it is sent.
struct InterfaceUpdate {
    static constexpr std::string_view name = "Interface Update";
    std::shared_ptr<const InterfaceList> interface_list;
};

// Holds the program's view of the adapters. Start it with start_background(): run() never returns,
// and the thread is abandoned at exit. Every operation runs on that one thread.
//
//   auto queue = std::make_shared<JobQueue>();
//   start_background(std::make_shared<InterfaceMonitor>(queue));
//   queue->put({"send_update"});
//
// Jobs: {"send_update"} announces the stored list; {"check_changes"} reads the adapters again and
// announces the new list when it differs from the stored one by length or by the index at some
// position. Items after the first are ignored; empty jobs and unknown operations are skipped.
// A read that fails keeps the stored list and announces nothing; a receiver that throws is
// reported on stderr. Neither ends the thread.
class InterfaceMonitor {
  public:
    // Reads nothing and starts nothing. Without a source, the system's own adapters are read.
    explicit InterfaceMonitor(std::shared_ptr<JobQueue> queue,
                              std::unique_ptr<AdapterSource> source = make_platform_adapter_source());

    InterfaceMonitor(const InterfaceMonitor&) = delete;
    InterfaceMonitor& operator=(const InterfaceMonitor&) = delete;

    // The thread's body: prepares the thread, reads the adapters once, then runs jobs forever.
    void run();

    // Reads the adapters into a new list of complete records; throws when the read fails.
    InterfaceList get_current_interfaces();

    // Reads the adapters; stores and announces the new list when it differs from the stored one.
    void check_changes(const Job& job);

    // Announces the stored list; throws what a receiver threw, after every receiver ran.
    void send_update(const Job& job = {});

  private:
    void run_job(const Job& job);
    // Called from a catch block: reports the failure unless it repeats the previous one.
    void note_read_failure() noexcept;

    std::shared_ptr<JobQueue> my_queue;
    // Monitor thread only. Replaced as a whole, never changed in place: receivers may keep it.
    std::shared_ptr<const InterfaceList> interface_list;
    std::unique_ptr<AdapterSource> source_;
    std::optional<std::string> last_read_failure_; // absent after a good read
};

} // namespace scripts
