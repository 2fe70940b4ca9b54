// The Linux adapter source: links, addresses and default routes read over rtnetlink.
//
// Raw rtnetlink rather than getifaddrs or libnl: one kernel interface gives all three things we
// need, including the address lifetimes that tell a DHCP lease from a fixed address and the
// default routes with their gateways (getifaddrs has neither), and three dump requests are too
// little to justify another library to install and link on every machine.
#include "scripts/interfaces/adapter_source.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace scripts {

namespace {

using Bytes = std::span<const std::byte>;

// A reply that takes longer than this means the kernel is not answering; the read fails.
constexpr int reply_timeout_secs = 5;
// Large enough for any one datagram of a dump (the kernel fills at most about 32 KiB).
constexpr std::size_t receive_buffer_bytes = 64 * 1024;
// The kernel's "valid forever" lifetime of an address.
constexpr std::uint32_t infinite_lifetime = 0xffffffffu;
// RTA_VIA holds a 16-bit address family followed by the address.
constexpr std::size_t via_family_bytes = 2;

constexpr std::size_t align4(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

template <class T> T read_as(Bytes bytes) {
    T value{};
    std::memcpy(&value, bytes.data(), std::min(sizeof value, bytes.size()));
    return value;
}

std::system_error os_error(const char* what) {
    return std::system_error(errno, std::generic_category(), what);
}

// Calls fn(type, payload) for each well-formed attribute of `area`; stops at the first one whose
// length does not fit.
template <class F> void for_each_attribute(Bytes area, F&& fn) {
    while (area.size() >= sizeof(rtattr)) {
        const auto header = read_as<rtattr>(area);
        if (header.rta_len < sizeof(rtattr) || header.rta_len > area.size())
            return;
        fn(static_cast<unsigned short>(header.rta_type & NLA_TYPE_MASK),
           area.subspan(align4(sizeof(rtattr)), header.rta_len - align4(sizeof(rtattr))));
        area = area.subspan(std::min<std::size_t>(align4(header.rta_len), area.size()));
    }
}

std::string address_text(int family, Bytes bytes) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    const std::size_t needed = family == AF_INET ? 4 : 16;
    if (bytes.size() < needed || !inet_ntop(family, bytes.data(), text.data(), text.size()))
        return {};
    return text.data();
}

std::string ipv4_netmask(unsigned prefix_length) {
    const std::uint32_t mask =
        prefix_length == 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(prefix_length, 32u));
    return std::to_string(mask >> 24) + "." + std::to_string((mask >> 16) & 0xff) + "." +
           std::to_string((mask >> 8) & 0xff) + "." + std::to_string(mask & 0xff);
}

// One rtnetlink socket for one read; closed when the read ends.
class RouteSocket {
  public:
    RouteSocket() : fd_(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {
        if (fd_ < 0)
            throw os_error("cannot open an rtnetlink socket");
        const timeval timeout{reply_timeout_secs, 0};
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        socklen_t local_size = sizeof local;
        if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
            bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
            const auto error = os_error("cannot set up the rtnetlink socket");
            close(fd_);
            throw error;
        }
        port_id_ = local.nl_pid;
    }
    ~RouteSocket() { close(fd_); }
    RouteSocket(const RouteSocket&) = delete;
    RouteSocket& operator=(const RouteSocket&) = delete;

    // Sends a dump request of `type` with `body` as its fixed header, and hands each reply message
    // of the dump to on_message(type, fixed header and attributes) until the dump is done.
    template <class Body>
    void dump(std::uint16_t type, const Body& body,
              const std::function<void(std::uint16_t, Bytes)>& on_message) {
        struct {
            nlmsghdr header;
            Body body;
        } request{};
        request.header.nlmsg_len = NLMSG_LENGTH(sizeof(Body));
        request.header.nlmsg_type = type;
        request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        request.header.nlmsg_seq = ++sequence_;
        request.body = body;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(fd_, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
                   sizeof kernel) < 0)
            throw os_error("cannot send an rtnetlink request");

        for (;;) {
            // With MSG_TRUNC the result is the datagram's full length, so a cut one shows.
            const ssize_t received = recv(fd_, buffer_.data(), buffer_.size(), MSG_TRUNC);
            if (received < 0) {
                if (errno == EINTR)
                    continue;
                throw os_error("no complete rtnetlink reply");
            }
            if (received == 0)
                throw std::runtime_error("the rtnetlink socket was closed");
            if (static_cast<std::size_t>(received) > buffer_.size())
                throw std::runtime_error("an rtnetlink reply did not fit the receive buffer");
            if (handle_datagram(Bytes(buffer_.data(), static_cast<std::size_t>(received)), on_message))
                return;
        }
    }

  private:
    // True once the dump's last message has come.
    bool handle_datagram(Bytes datagram, const std::function<void(std::uint16_t, Bytes)>& on_message) {
        while (datagram.size() >= sizeof(nlmsghdr)) {
            const auto header = read_as<nlmsghdr>(datagram);
            if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > datagram.size())
                throw std::runtime_error("malformed rtnetlink reply");
            const Bytes payload = datagram.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
            datagram = datagram.subspan(std::min<std::size_t>(align4(header.nlmsg_len), datagram.size()));
            // Answers to another socket's or an earlier request are not ours.
            if (header.nlmsg_seq != sequence_ || header.nlmsg_pid != port_id_)
                continue;
            if (header.nlmsg_flags & NLM_F_DUMP_INTR)
                throw std::runtime_error("the network configuration changed during the read");
            if (header.nlmsg_type == NLMSG_DONE) {
                // The end of a dump carries the dump's own result.
                const auto status = read_as<int>(payload);
                if (payload.size() >= sizeof status && status < 0)
                    throw std::system_error(-status, std::generic_category(), "rtnetlink dump failed");
                return true;
            }
            if (header.nlmsg_type == NLMSG_ERROR) {
                const auto error = read_as<nlmsgerr>(payload);
                if (error.error == 0)
                    continue;
                throw std::system_error(-error.error, std::generic_category(), "rtnetlink request refused");
            }
            on_message(header.nlmsg_type, payload);
        }
        return false;
    }

    int fd_;
    std::uint32_t port_id_ = 0;
    std::uint32_t sequence_ = 0;
    std::vector<std::byte> buffer_ = std::vector<std::byte>(receive_buffer_bytes);
};

struct Link {
    std::string name{};
    unsigned flags = 0;
};

// What one interface carries, family by family, so that IPv4 comes first whatever the dump order.
struct Carried {
    std::vector<std::string> ipv4_addresses, ipv4_masks, ipv6_addresses, ipv6_masks;
    std::vector<std::string> ipv4_gateways, ipv6_gateways;
    bool has_leased_ipv4 = false;
};

std::map<std::uint32_t, Link> read_links(RouteSocket& socket) {
    std::map<std::uint32_t, Link> links;
    ifinfomsg request{};
    request.ifi_family = AF_UNSPEC;
    socket.dump(RTM_GETLINK, request, [&](std::uint16_t type, Bytes message) {
        if (type != RTM_NEWLINK || message.size() < sizeof(ifinfomsg))
            return;
        const auto info = read_as<ifinfomsg>(message);
        Link link{.flags = info.ifi_flags};
        for_each_attribute(
            message.subspan(NLMSG_ALIGN(sizeof(ifinfomsg))), [&](unsigned short attr, Bytes value) {
                if (attr == IFLA_IFNAME)
                    link.name.assign(reinterpret_cast<const char*>(value.data()),
                                     strnlen(reinterpret_cast<const char*>(value.data()), value.size()));
            });
        links[static_cast<std::uint32_t>(info.ifi_index)] = std::move(link);
    });
    return links;
}

void read_addresses(RouteSocket& socket, std::map<std::uint32_t, Carried>& carried) {
    ifaddrmsg request{};
    request.ifa_family = AF_UNSPEC;
    socket.dump(RTM_GETADDR, request, [&](std::uint16_t type, Bytes message) {
        if (type != RTM_NEWADDR || message.size() < sizeof(ifaddrmsg))
            return;
        const auto info = read_as<ifaddrmsg>(message);
        if (info.ifa_family != AF_INET && info.ifa_family != AF_INET6)
            return;
        Bytes local, address;
        std::uint32_t valid_lifetime = infinite_lifetime;
        for_each_attribute(message.subspan(NLMSG_ALIGN(sizeof(ifaddrmsg))),
                           [&](unsigned short attr, Bytes value) {
                               if (attr == IFA_LOCAL)
                                   local = value;
                               else if (attr == IFA_ADDRESS)
                                   address = value;
                               else if (attr == IFA_CACHEINFO && value.size() >= sizeof(ifa_cacheinfo))
                                   valid_lifetime = read_as<ifa_cacheinfo>(value).ifa_valid;
                           });
        // On a point-to-point link IFA_ADDRESS is the peer and IFA_LOCAL our own address.
        const std::string text = address_text(info.ifa_family, local.empty() ? address : local);
        if (text.empty())
            return;
        auto& entry = carried[info.ifa_index];
        if (info.ifa_family == AF_INET) {
            entry.ipv4_addresses.push_back(text);
            entry.ipv4_masks.push_back(ipv4_netmask(info.ifa_prefixlen));
            // A fixed address lives forever; one from a DHCP lease expires with the lease.
            entry.has_leased_ipv4 = entry.has_leased_ipv4 || valid_lifetime != infinite_lifetime;
        } else {
            entry.ipv6_addresses.push_back(text);
            entry.ipv6_masks.push_back(std::to_string(info.ifa_prefixlen));
        }
    });
}

void add_gateway(std::map<std::uint32_t, Carried>& carried, std::uint32_t interface_index, int family,
                 Bytes address) {
    const std::string text = address_text(family, address);
    if (text.empty())
        return;
    auto& entry = carried[interface_index];
    auto& gateways = family == AF_INET ? entry.ipv4_gateways : entry.ipv6_gateways;
    if (std::find(gateways.begin(), gateways.end(), text) == gateways.end())
        gateways.push_back(text);
}

// Default routes of the main table: for each one, the gateway on its outgoing interface, or one
// gateway per next hop of a multipath route.
void read_default_gateways(RouteSocket& socket, std::map<std::uint32_t, Carried>& carried) {
    rtmsg request{};
    request.rtm_family = AF_UNSPEC;
    socket.dump(RTM_GETROUTE, request, [&](std::uint16_t type, Bytes message) {
        if (type != RTM_NEWROUTE || message.size() < sizeof(rtmsg))
            return;
        const auto route = read_as<rtmsg>(message);
        if ((route.rtm_family != AF_INET && route.rtm_family != AF_INET6) || route.rtm_dst_len != 0 ||
            route.rtm_type != RTN_UNICAST || (route.rtm_flags & RTM_F_CLONED))
            return;
        std::uint32_t table = route.rtm_table;
        std::uint32_t out_interface = 0;
        int gateway_family = route.rtm_family;
        Bytes gateway, multipath;
        for_each_attribute(message.subspan(NLMSG_ALIGN(sizeof(rtmsg))),
                           [&](unsigned short attr, Bytes value) {
                               if (attr == RTA_TABLE && value.size() >= 4)
                                   table = read_as<std::uint32_t>(value);
                               else if (attr == RTA_OIF && value.size() >= 4)
                                   out_interface = read_as<std::uint32_t>(value);
                               else if (attr == RTA_GATEWAY)
                                   gateway = value;
                               else if (attr == RTA_VIA && value.size() >= via_family_bytes) {
                                   // An IPv4 route through an IPv6 next hop: the family, then the address.
                                   gateway_family = read_as<std::uint16_t>(value);
                                   gateway = value.subspan(via_family_bytes);
                               } else if (attr == RTA_MULTIPATH)
                                   multipath = value;
                           });
        if (table != RT_TABLE_MAIN)
            return;
        if (!gateway.empty() && out_interface != 0)
            add_gateway(carried, out_interface, gateway_family, gateway);
        while (multipath.size() >= sizeof(rtnexthop)) {
            const auto hop = read_as<rtnexthop>(multipath);
            if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > multipath.size())
                break;
            int hop_family = route.rtm_family;
            Bytes hop_gateway;
            for_each_attribute(
                multipath.subspan(align4(sizeof(rtnexthop)), hop.rtnh_len - align4(sizeof(rtnexthop))),
                [&](unsigned short attr, Bytes value) {
                    if (attr == RTA_GATEWAY)
                        hop_gateway = value;
                    else if (attr == RTA_VIA && value.size() >= via_family_bytes) {
                        hop_family = read_as<std::uint16_t>(value);
                        hop_gateway = value.subspan(via_family_bytes);
                    }
                });
            if (!hop_gateway.empty() && hop.rtnh_ifindex > 0)
                add_gateway(carried, static_cast<std::uint32_t>(hop.rtnh_ifindex), hop_family, hop_gateway);
            multipath = multipath.subspan(std::min<std::size_t>(align4(hop.rtnh_len), multipath.size()));
        }
    });
}

template <class T> void append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

class LinuxAdapterSource final : public AdapterSource {
  public:
    // The interfaces that are up, are not loopback and carry at least one address, by interface
    // index (the kernel's dump order can change when interfaces come and go).
    std::vector<AdapterDescription> read() override {
        RouteSocket socket;
        const auto links = read_links(socket);
        std::map<std::uint32_t, Carried> carried;
        read_addresses(socket, carried);
        read_default_gateways(socket, carried);

        std::vector<AdapterDescription> adapters;
        for (const auto& [index, link] : links) {
            if (!(link.flags & IFF_UP) || (link.flags & IFF_LOOPBACK))
                continue;
            const auto found = carried.find(index);
            if (found == carried.end())
                continue;
            const Carried& on_link = found->second;
            if (on_link.ipv4_addresses.empty() && on_link.ipv6_addresses.empty())
                continue;
            AdapterDescription adapter{.index = index, .description = link.name};
            adapter.ip_address = on_link.ipv4_addresses;
            append(adapter.ip_address, on_link.ipv6_addresses);
            adapter.ip_subnet = on_link.ipv4_masks;
            append(adapter.ip_subnet, on_link.ipv6_masks);
            if (!on_link.ipv4_gateways.empty() || !on_link.ipv6_gateways.empty()) {
                adapter.default_ip_gateway = on_link.ipv4_gateways;
                append(*adapter.default_ip_gateway, on_link.ipv6_gateways);
            }
            adapter.dhcp_enabled = on_link.has_leased_ipv4;
            adapters.push_back(std::move(adapter));
        }
        return adapters;
    }
};

} // namespace

std::unique_ptr<AdapterSource> make_platform_adapter_source() {
    return std::make_unique<LinuxAdapterSource>();
}

} // namespace scripts
