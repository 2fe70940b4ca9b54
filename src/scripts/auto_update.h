// AutoUpdate: the one-shot update check, and the payload of "Software Update".
#pragma once

#include <string>
#include <string_view>

#include "hub/signal_hub.h"

namespace scripts {

struct SoftwareUpdate {
    static constexpr std::string_view name = "Software Update";
    std::string message; // always "update"
    std::string url;     // the download page
};

// The checker's declarations follow below:
// AutoUpdate(std::string server_url, std::string program_name, std::string program_version, ...).

} // namespace scripts
