// The Linux adapter source against real interfaces, built in a private network namespace.
#include "scripts/interfaces/adapter_source.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using scripts::AdapterDescription;

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Creates an interface that only this namespace sees: a dummy where the kernel has them, otherwise
// one end of a veth pair whose other end is up but carries no address.
bool add_link(const std::string& name) {
    if (run("ip link add " + name + " type dummy 2>/dev/null"))
        return true;
    const std::string peer = name + "p";
    return run("ip link add " + name + " type veth peer name " + peer) &&
           run("ip link set " + peer + " addrgenmode none") && run("ip link set " + peer + " up");
}

// What the namespace holds. No link gets an automatic IPv6 link-local address (addrgenmode none)
// and IPv6 addresses skip duplicate detection (nodad), so every address is one we chose.
const std::vector<std::string> configuration = {
    "ip link set lo up", // carries 127.0.0.1 and ::1 but must not be listed
    "ip link set pva addrgenmode none",
    "ip link set pva up",
    "ip -6 addr add 2001:db8:a::10/64 dev pva nodad", // added first, listed after the IPv4 ones
    "ip addr add 192.0.2.10/24 dev pva valid_lft 600 preferred_lft 600", // a lease: finite lifetime
    "ip addr add 198.51.100.20/25 dev pva",
    "ip route add default via 192.0.2.1 dev pva",
    "ip -6 route add default via 2001:db8:a::1 dev pva",
    "ip link set pvb addrgenmode none",
    "ip link set pvb up",
    "ip addr add 203.0.113.5/28 dev pvb",
    "ip -6 addr add 2001:db8:b::5/80 dev pvb nodad",
    "ip link set pvc addrgenmode none", // stays down although it has an address
    "ip addr add 100.64.0.1/24 dev pvc",
    "ip link set pvd addrgenmode none", // up without any address
    "ip link set pvd up",
};

struct NamespaceRead {
    std::string skip_reason;
    std::vector<std::string> failed_commands;
    std::uint32_t index_a = 0, index_b = 0;
    std::vector<AdapterDescription> adapters;
    std::string read_failure;
};

// Runs on a thread of its own: the namespace belongs to that thread alone (and to the `ip`
// processes it starts), so the test process stays where it was, and the namespace with all its
// links disappears when the thread ends.
NamespaceRead read_in_private_namespace() {
    NamespaceRead result;
    if (unshare(CLONE_NEWNET) != 0) {
        result.skip_reason = std::string("cannot create a network namespace (") + std::strerror(errno) +
                             "); this test needs root";
        return result;
    }
    for (const char* name : {"pva", "pvb", "pvc", "pvd"}) {
        if (!add_link(name)) {
            result.skip_reason = "this kernel offers neither dummy nor veth interfaces";
            return result;
        }
    }
    for (const auto& command : configuration) {
        if (!run(command))
            result.failed_commands.push_back(command);
    }
    result.index_a = if_nametoindex("pva");
    result.index_b = if_nametoindex("pvb");
    try {
        result.adapters = scripts::make_platform_adapter_source()->read();
    } catch (const std::exception& failure) {
        result.read_failure = failure.what();
    }
    return result;
}

void expect_adapter(const AdapterDescription& actual, const AdapterDescription& expected) {
    SCOPED_TRACE(expected.description);
    EXPECT_EQ(actual.index, expected.index);
    EXPECT_EQ(actual.description, expected.description);
    EXPECT_EQ(actual.ip_address, expected.ip_address);
    EXPECT_EQ(actual.ip_subnet, expected.ip_subnet);
    EXPECT_EQ(actual.default_ip_gateway, expected.default_ip_gateway);
    EXPECT_EQ(actual.dhcp_enabled, expected.dhcp_enabled);
}

TEST(LinuxAdapterSource, ReadsTheUpInterfacesWithAddressesOfAPrivateNamespace) {
    NamespaceRead read;
    std::thread([&] { read = read_in_private_namespace(); }).join();
    if (!read.skip_reason.empty())
        GTEST_SKIP() << read.skip_reason;
    ASSERT_TRUE(read.failed_commands.empty()) << "set-up failed at: " << read.failed_commands.front();
    ASSERT_TRUE(read.read_failure.empty()) << read.read_failure;
    ASSERT_LT(read.index_a, read.index_b); // created in this order

    ASSERT_EQ(read.adapters.size(), 2u);
    expect_adapter(read.adapters[0],
                   {.index = read.index_a,
                    .description = "pva",
                    .ip_address = {"192.0.2.10", "198.51.100.20", "2001:db8:a::10"},
                    .ip_subnet = {"255.255.255.0", "255.255.255.128", "64"},
                    .default_ip_gateway = std::vector<std::string>{"192.0.2.1", "2001:db8:a::1"},
                    .dhcp_enabled = true});
    expect_adapter(read.adapters[1], {.index = read.index_b,
                                      .description = "pvb",
                                      .ip_address = {"203.0.113.5", "2001:db8:b::5"},
                                      .ip_subnet = {"255.255.255.240", "80"},
                                      .default_ip_gateway = std::nullopt,
                                      .dhcp_enabled = false});
}

} // namespace
