// The addresses a phone can open a listing by: when the browser on this computer used a loopback
// name, the page's address through each of this computer's network addresses instead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace scripts {

// Whether a Host header's text names this computer's loopback: 127.0.0.0/8, "[::1]", "localhost"
// or a name under ".localhost", in any letter case; the port is not looked at.
bool is_loopback_host(std::string_view host_header);

// The first IPv4 address of each adapter that is up and not a loopback, in the system's order:
// the addresses the window offers. Read by a thread of its own at most once per
// network_address_refresh and kept; the first call waits a moment for the first read, later ones
// never wait and start a fresh read when the kept one is old. Empty when the system cannot say.
std::vector<std::string> network_ipv4_addresses();

// `url` as people read it: its %XX escapes decoded when that gives UTF-8 without control
// characters ("/%E6%9D%B1%E4%BA%AC/" shows as "/東京/"), otherwise as it is.
std::string readable_url(std::string_view url);

// "http://<address>[:port]<path_and_query>" for each of `addresses`, with the port of
// `host_header`.
std::vector<std::string> page_urls_through(const std::vector<std::string>& addresses,
                                           std::string_view host_header, std::string_view path_and_query);

} // namespace scripts
