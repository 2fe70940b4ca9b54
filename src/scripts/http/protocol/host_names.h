// The host a request names, in its Host header or its absolute-form target: its syntax, and
// whether it is this computer. A page on another site can point its own name at this computer's
// address and then read the share through the visitor's browser (DNS rebinding); answering only
// the names that this computer goes by on the local network closes that way in.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/http/protocol/request.h"

namespace scripts {

// The host of a Host header's text, without its port, when the text reads as one: a host name
// (letters, digits and inner hyphens in dot-separated labels of up to 63 characters, at most 253
// in all, not ending in an all-digit label), an IPv4 address in dotted-quad form, or an IPv6
// address in brackets (kept with them); then optionally ":" and a port of 1 to 65535 without
// leading zeros. Anything else, including an empty text, user information, zone identifiers,
// blanks and trailing dots, is none.
std::optional<std::string_view> host_of_header(std::string_view host_header);

// Whether a Host header's text names a host we may put into a link (host_of_header finds one).
bool is_valid_host_header(std::string_view host_header);

// The authority of an absolute-form request target ("http://host:port/path" gives "host:port");
// none for the usual origin form ("/path").
std::optional<std::string_view> absolute_form_authority(std::string_view target);

// Whether a Host header's text (or an absolute-form authority) names this computer, whose own
// names are `own_names`: an address literal; "localhost" and names under ".localhost"; a name of
// one label; names under ".local", ".lan", ".home", ".home.arpa", ".internal" and ".localdomain",
// which only a local network resolves; or one of `own_names`. Letter case and one final dot
// do not matter; the port is not looked at.
bool is_this_computer(std::string_view host_header, std::span<const std::string> own_names);

enum class RequestHost {
    this_computer, // every host the request names is this computer's, or it names none (HTTP/1.0)
    elsewhere,     // its Host header or its absolute-form target names another
    ambiguous,     // more than one Host header: which one a proxy on the way read is unknown
};

// Where `head` is addressed, by is_this_computer with `own_names`.
RequestHost request_host(const RequestHead& head, std::span<const std::string> own_names);

// This computer's host name and full domain name, asked of the system once per process (the
// first call may wait for the name service) and kept.
std::span<const std::string> this_computer_names();

} // namespace scripts
