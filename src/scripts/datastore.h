// InterfaceConfig: one IP-enabled network adapter as the system reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scripts {

struct InterfaceConfig {
    std::int64_t index = 0; // the only field that takes part in equality
    std::int64_t interface_index = 0;
    bool ip_enabled = false;
    std::string description;
    std::vector<std::string> ip_addresses;
    std::vector<std::string> subnet_addresses; // the mask of the address at the same position
    std::optional<std::vector<std::string>> gateway_addresses =
        std::vector<std::string>{}; // absent: no default gateway
    bool dhcp_enabled = true;
    std::vector<std::optional<std::string>> broadcast_addresses; // absent: no IPv4 network

    // Appends one entry per address to broadcast_addresses (never clears it first).
    void populate_broadcast_addresses();

    friend bool operator==(const InterfaceConfig& a, const InterfaceConfig& b) { return a.index == b.index; }
};

} // namespace scripts
