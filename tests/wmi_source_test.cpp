// The WMI adapter source against the system's own WMI service (wine's, when run here): the records
// are well formed, and the monitor announces what the source reads.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scripts/background_thread.h"
#include "scripts/datastore.h"
#include "scripts/interface_monitor.h"
#include "scripts/interfaces/adapter_source.h"

namespace {

using scripts::AdapterDescription;

bool is_ipv4(const std::string& text) {
    return scripts::parse_ipv4_address(text).has_value();
}

// Link-local addresses carry their zone: "fe80::1%4".
bool is_ipv6(const std::string& text) {
    in6_addr address{};
    return InetPtonA(AF_INET6, text.substr(0, text.find('%')).c_str(), &address) == 1;
}

// A dotted netmask: one-bits from the top, without a gap.
bool is_netmask(const std::string& text) {
    in_addr mask{};
    if (InetPtonA(AF_INET, text.c_str(), &mask) != 1)
        return false;
    const unsigned long bits = ntohl(mask.s_addr);
    return (~bits & (~bits + 1)) == 0 || bits == 0;
}

bool is_prefix_length(const std::string& text) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoi(text) <= 128;
}

// Reads on a thread of its own, prepared for COM the way the monitor prepares its thread.
std::vector<std::vector<AdapterDescription>> read_twice() {
    std::vector<std::vector<AdapterDescription>> reads;
    std::thread reader([&] {
        const auto source = scripts::make_platform_adapter_source();
        source->prepare_thread();
        reads.push_back(source->read());
        reads.push_back(source->read());
    });
    reader.join();
    return reads;
}

TEST(WmiAdapterSource, ReadsWellFormedRecords) {
    std::vector<std::vector<AdapterDescription>> reads;
    ASSERT_NO_THROW(reads = read_twice());
    ASSERT_EQ(reads.size(), 2u);
    const auto& adapters = reads[0];
    std::set<std::uint32_t> indices;
    for (const auto& adapter : adapters) {
        SCOPED_TRACE("adapter " + std::to_string(adapter.index) + " " + adapter.description);
        EXPECT_TRUE(indices.insert(adapter.index).second) << "index listed twice";
        EXPECT_FALSE(adapter.description.empty());
        // An adapter without addresses reports neither list (wine: VT_NULL): both empty then.
        ASSERT_EQ(adapter.ip_address.size(), adapter.ip_subnet.size());
        for (std::size_t i = 0; i < adapter.ip_address.size(); ++i) {
            const auto& address = adapter.ip_address[i];
            const auto& mask = adapter.ip_subnet[i];
            if (is_ipv4(address))
                EXPECT_TRUE(is_netmask(mask)) << address << " " << mask;
            else
                EXPECT_TRUE(is_ipv6(address) && is_prefix_length(mask)) << address << " " << mask;
        }
        for (const auto& gateway : adapter.default_ip_gateway.value_or(std::vector<std::string>{}))
            EXPECT_TRUE(is_ipv4(gateway) || is_ipv6(gateway)) << gateway;
    }
    // Nothing changed between two reads: same adapters, same order.
    ASSERT_EQ(reads[1].size(), adapters.size());
    for (std::size_t i = 0; i < adapters.size(); ++i)
        EXPECT_EQ(reads[1][i].index, adapters[i].index);
    std::printf("WMI listed %zu IP-enabled adapter(s)\n", adapters.size());
}

TEST(WmiAdapterSource, MonitorAnnouncesWhatItReads) {
    const auto expected = read_twice().at(0);
    std::mutex mutex; // guards announced
    std::condition_variable arrived;
    std::shared_ptr<const scripts::InterfaceList> announced;
    const auto subscription =
        hub::subscribe<scripts::InterfaceUpdate>([&](const scripts::InterfaceUpdate& update) {
            std::lock_guard lock(mutex);
            announced = update.interface_list;
            arrived.notify_all();
        });
    auto queue = std::make_shared<scripts::JobQueue>();
    // Abandoned at exit, waiting on its queue, as in the program.
    scripts::start_background(std::make_shared<scripts::InterfaceMonitor>(queue));
    queue->put({"send_update"});

    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [&] { return announced != nullptr; }));
    ASSERT_EQ(announced->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& record = (*announced)[i];
        EXPECT_EQ(record.index, expected[i].index);
        EXPECT_EQ(record.ip_addresses, expected[i].ip_address);
        ASSERT_EQ(record.broadcast_addresses.size(), record.ip_addresses.size());
        for (std::size_t j = 0; j < record.ip_addresses.size(); ++j)
            EXPECT_EQ(record.broadcast_addresses[j].has_value(), is_ipv4(record.ip_addresses[j]))
                << record.ip_addresses[j];
    }
}

} // namespace
