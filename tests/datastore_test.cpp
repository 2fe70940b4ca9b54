// InterfaceConfig: broadcast addresses from addresses and masks, and equality by index.
#include "scripts/datastore.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using scripts::InterfaceConfig;
using Entries = std::vector<std::optional<std::string>>;

// One parameter row: the address goes in alone, and the mask goes in at the same position when
// present. The expected entry is the one value the list should hold afterwards, and nullopt there
// still means an entry.
struct BroadcastCase {
    const char* address;
    std::optional<std::string> mask; // absent: no mask at that position
    std::optional<std::string> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing row is printed as its
// three texts instead of raw bytes. Placeholders stand in for the missing optionals.
void PrintTo(const BroadcastCase& c, std::ostream* out) {
    *out << "address=" << c.address << " mask=" << c.mask.value_or("(none)") << " -> "
         << c.expected.value_or("absent");
}

// The fixture adds nothing; it exists only so that TEST_P can take BroadcastCase rows.
class BroadcastAddress : public testing::TestWithParam<BroadcastCase> {};

TEST_P(BroadcastAddress, AppendsOneEntryForTheAddress) {
    const auto& c = GetParam();
    InterfaceConfig record{.ip_addresses = {c.address}};
    // Without a mask the subnet list stays empty, so the only address has no mask at position 0.
    if (c.mask)
        record.subnet_addresses = {*c.mask};
    record.populate_broadcast_addresses();
    // Entries{c.expected} always holds exactly one element, even when it is nullopt. So every row
    // checks that an unreadable pair still appends an absent entry rather than nothing.
    EXPECT_EQ(record.broadcast_addresses, Entries{c.expected});
}

INSTANTIATE_TEST_SUITE_P(Networks, BroadcastAddress,
                         testing::Values(BroadcastCase{"192.168.1.10", "255.255.255.0", "192.168.1.255"},
                                         BroadcastCase{"10.0.0.5", "255.0.0.0", "10.255.255.255"},
                                         BroadcastCase{"172.16.5.4", "255.255.240.0", "172.16.15.255"},
                                         BroadcastCase{"169.254.12.34", "255.255.0.0", "169.254.255.255"},
                                         BroadcastCase{"192.168.1.10", "255.255.255.255", "192.168.1.10"},
                                         BroadcastCase{"10.0.0.0", "255.255.255.254", "10.0.0.1"},
                                         BroadcastCase{"0.0.0.0", "0.0.0.0", "255.255.255.255"},
                                         BroadcastCase{"255.255.255.255", "255.255.255.128",
                                                       "255.255.255.255"},
                                         BroadcastCase{"192.168.1.10", "255.0.255.0", std::nullopt},
                                         BroadcastCase{"192.168.1.10", "", std::nullopt},
                                         BroadcastCase{"fe80::1", "64", std::nullopt},
                                         BroadcastCase{"2001:db8::5", "255.255.255.0", std::nullopt},
                                         BroadcastCase{"192.168.1.10", std::nullopt, std::nullopt}));

// Only the canonical dotted-quad address with a dotted netmask is read; anything looser is absent.
INSTANTIATE_TEST_SUITE_P(
    StrictReading, BroadcastAddress,
    testing::Values(BroadcastCase{"192.168.1.10", "24", std::nullopt},        // prefix length
                    BroadcastCase{"192.168.1.10", "0.0.0.255", std::nullopt}, // host mask
                    BroadcastCase{"192.168.1.010", "255.255.255.0", std::nullopt},
                    BroadcastCase{"192.168.1.10", "255.255.255.00", std::nullopt},
                    BroadcastCase{"192.168.1.256", "255.255.255.0", std::nullopt},
                    BroadcastCase{"192.168.1.1000", "255.255.255.0", std::nullopt},
                    BroadcastCase{"192.168.1", "255.255.255.0", std::nullopt},
                    BroadcastCase{"192.168.1.10.1", "255.255.255.0", std::nullopt},
                    BroadcastCase{"192.168.1.10.", "255.255.255.0", std::nullopt},
                    BroadcastCase{"192.168..10", "255.255.255.0", std::nullopt},
                    BroadcastCase{" 192.168.1.10", "255.255.255.0", std::nullopt},
                    BroadcastCase{"192.168.1.10", "255.255.255.0 ", std::nullopt},
                    BroadcastCase{"192.168.1.+10", "255.255.255.0", std::nullopt},
                    BroadcastCase{"192.168.1.-1", "255.255.255.0", std::nullopt},
                    BroadcastCase{"192.168.1.1a", "255.255.255.0", std::nullopt},
                    BroadcastCase{"0x7f.0.0.1", "255.0.0.0", std::nullopt},
                    BroadcastCase{"192.168.1.10/24", "255.255.255.0", std::nullopt}, // two slashes
                    BroadcastCase{"192.168.1.10", "255.255.255.0/24", std::nullopt},
                    BroadcastCase{"", "", std::nullopt}));

// With no addresses, nothing is appended and the list stays empty.
TEST(BroadcastAddresses, FollowTheAddressesPositionByPosition) {
    InterfaceConfig empty;
    empty.populate_broadcast_addresses();
    EXPECT_TRUE(empty.broadcast_addresses.empty());

    InterfaceConfig mixed{.ip_addresses = {"192.168.1.10", "fe80::1"},
                          .subnet_addresses = {"255.255.255.0", "64"}};
    mixed.populate_broadcast_addresses();
    // The IPv6 address yields nullopt in its own slot instead of being skipped. That keeps
    // broadcast_addresses index-aligned with ip_addresses.
    EXPECT_EQ(mixed.broadcast_addresses, (Entries{"192.168.1.255", std::nullopt}));

    // The second address has no mask at index 1, so its entry is absent, while the first is still
    // computed.
    InterfaceConfig short_of_masks{.ip_addresses = {"10.0.0.5", "10.1.0.5"},
                                   .subnet_addresses = {"255.0.0.0"}};
    short_of_masks.populate_broadcast_addresses();
    EXPECT_EQ(short_of_masks.broadcast_addresses, (Entries{"10.255.255.255", std::nullopt}));

    // Masks beyond the addresses are not looked at.
    InterfaceConfig extra_masks{.ip_addresses = {"10.0.0.5"}, .subnet_addresses = {"255.0.0.0", "nonsense"}};
    extra_masks.populate_broadcast_addresses();
    EXPECT_EQ(extra_masks.broadcast_addresses, (Entries{"10.255.255.255"}));
}

// The list is not cleared first. Each call appends one entry per address after whatever is already
// there, so two calls double the list.
TEST(BroadcastAddresses, ASecondCallAppendsBehindTheFirst) {
    InterfaceConfig record{.ip_addresses = {"192.168.1.10", "10.0.0.5"},
                           .subnet_addresses = {"255.255.255.0", "255.0.0.0"}};
    record.populate_broadcast_addresses();
    record.populate_broadcast_addresses();
    EXPECT_EQ(record.broadcast_addresses,
              (Entries{"192.168.1.255", "10.255.255.255", "192.168.1.255", "10.255.255.255"}));
}

// Both == and != look only at index. The description, addresses, gateways and DHCP flag play no
// part in the result.
TEST(InterfaceRecord, EqualExactlyWhenTheIndexIsEqual) {
    const InterfaceConfig base{.index = 7,
                               .description = "first",
                               .ip_addresses = {"10.0.0.5"},
                               .subnet_addresses = {"255.0.0.0"},
                               .gateway_addresses = std::vector<std::string>{"10.0.0.1"}};
    // Apart from index, this record differs from base in every field that base sets, yet it must
    // still compare equal.
    const InterfaceConfig same_index{.index = 7,
                                     .description = "second",
                                     .ip_addresses = {"192.168.1.10"},
                                     .gateway_addresses = std::nullopt,
                                     .dhcp_enabled = false};
    // This copy differs from base in index alone, so inequality here can come only from the index.
    InterfaceConfig other_index = base;
    other_index.index = 8;

    EXPECT_TRUE(base == same_index);
    EXPECT_FALSE(base != same_index);
    EXPECT_FALSE(base == other_index);
    EXPECT_TRUE(base != other_index);
}

} // namespace
