// InterfaceConfig: strict reading of IPv4 networks and the broadcast address of each address.
#include "scripts/datastore.h"

#include <cstddef>
#include <cstdint>

namespace scripts {

namespace {

std::string format_dotted_quad(std::uint32_t value) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!text.empty())
            text += '.';
        text += std::to_string((value >> shift) & 0xffu);
    }
    return text;
}

// A netmask has its one-bits at the top without a gap: its complement plus one is a power of two
// (or zero, for the all-ones mask).
bool is_netmask(std::uint32_t mask) {
    const std::uint32_t host_bits = ~mask;
    return (host_bits & (host_bits + 1)) == 0;
}

} // namespace

std::optional<std::string> broadcast_address_of(std::string_view network) {
    const auto slash = network.find('/');
    if (slash == std::string_view::npos || network.find('/', slash + 1) != std::string_view::npos)
        return std::nullopt;
    const auto address = parse_ipv4_address(network.substr(0, slash));
    const auto mask = parse_ipv4_address(network.substr(slash + 1));
    if (!address || !mask || !is_netmask(*mask))
        return std::nullopt;
    return format_dotted_quad((*address & *mask) | ~*mask);
}

void InterfaceConfig::populate_broadcast_addresses() {
    broadcast_addresses.reserve(broadcast_addresses.size() + ip_addresses.size());
    for (std::size_t i = 0; i < ip_addresses.size(); ++i) {
        if (i >= subnet_addresses.size()) {
            broadcast_addresses.emplace_back(std::nullopt);
            continue;
        }
        broadcast_addresses.push_back(broadcast_address_of(ip_addresses[i] + "/" + subnet_addresses[i]));
    }
}

} // namespace scripts
