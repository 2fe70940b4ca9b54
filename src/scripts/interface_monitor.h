// InterfaceMonitor: the background thread that reads the network adapters and announces them.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "hub/signal_hub.h"
#include "scripts/datastore.h"
#include "scripts/job_queue.h"

namespace scripts {

using InterfaceList = std::vector<InterfaceConfig>;

// Sent by the monitor, naming itself as sender. The list is never changed after it is sent.
struct InterfaceUpdate {
    static constexpr std::string_view name = "Interface Update";
    std::shared_ptr<const InterfaceList> interface_list;
};

// The monitor's declarations follow below: InterfaceMonitor(std::shared_ptr<JobQueue> my_queue, ...).

} // namespace scripts
