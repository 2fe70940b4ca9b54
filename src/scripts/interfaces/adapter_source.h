// Where the interface monitor gets the machine's network adapters from: one small interface, one
// implementation per OS, chosen when the program is built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scripts {

// The six properties the monitor needs of one IP-enabled adapter, as the system reports them.
struct AdapterDescription {
    std::uint32_t index = 0;
    std::string description{};
    std::vector<std::string> ip_address{}; // IPv4 and IPv6 addresses as text
    std::vector<std::string> ip_subnet{};  // the mask of the address at the same position
    std::optional<std::vector<std::string>> default_ip_gateway{}; // absent: no default gateway
    bool dhcp_enabled = false;
};

class AdapterSource {
  public:
    virtual ~AdapterSource() = default;

    // Runs once on the reading thread before its first read (COM set-up where the OS needs it).
    virtual void prepare_thread() {}

    // The IP-enabled adapters, in the order the system lists them. Throws when the read fails.
    // Called on one thread only.
    virtual std::vector<AdapterDescription> read() = 0;
};

// The source of the system this program was built for.
std::unique_ptr<AdapterSource> make_platform_adapter_source();

} // namespace scripts
