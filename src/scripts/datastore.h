// InterfaceConfig: one IP-enabled network adapter as the system reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/ipv4.h"

namespace scripts {

// A plain record, built by the monitor thread and never changed once announced. Any field may be
// given by name at construction: InterfaceConfig{.index = 7, .ip_addresses = {"10.0.0.5"}}.
// "Absent" is std::nullopt, never an empty string or an empty list. Every field has an initialiser
// so that designated initialisers may leave any of them out without a warning.
struct InterfaceConfig {
    std::int64_t index = 0; // the only field that takes part in equality
    std::int64_t interface_index = 0;
    bool ip_enabled = false;
    std::string description{};
    std::vector<std::string> ip_addresses{};     // IPv4 and IPv6 addresses in one list
    std::vector<std::string> subnet_addresses{}; // the mask of the address at the same position
    std::optional<std::vector<std::string>> gateway_addresses =
        std::vector<std::string>{}; // absent: the system reports no default gateway
    bool dhcp_enabled = true;
    std::vector<std::optional<std::string>> broadcast_addresses{}; // absent: no IPv4 network

    // Appends one entry per address to broadcast_addresses (never clears it first): the IPv4
    // broadcast address of address i with mask i, or absent where they do not read as an IPv4
    // address with a dotted netmask.
    void populate_broadcast_addresses();

    // Two records stand for the same adapter when they carry the same index, whatever else differs.
    friend bool operator==(const InterfaceConfig& a, const InterfaceConfig& b) { return a.index == b.index; }
};

// The IPv4 broadcast address of the network written as "address/netmask", or absent when the text
// is not exactly that: address and mask as parse_ipv4_address reads them, and a mask whose one-bits
// run from the top without a gap. Prefix lengths ("/24") and host masks ("/0.0.0.255") are refused,
// since the system reports IPv4 masks only as dotted netmasks and anything else means the data is
// not what we think it is.
std::optional<std::string> broadcast_address_of(std::string_view network);

} // namespace scripts
