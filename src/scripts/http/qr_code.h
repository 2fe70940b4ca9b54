// The QR code that hands a listing to a phone: the page's own address, built from the Host header
// the browser sent only when that header reads as a host, and drawn as inline SVG.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scripts {

// Whether a Host header's text names a host we may put into a link: a host name (letters, digits
// and inner hyphens in dot-separated labels of up to 63 characters, at most 253 in all, not ending
// in an all-digit label), an IPv4 address in dotted-quad form, or an IPv6 address in brackets;
// then optionally ":" and a port of 1 to 65535 without leading zeros. Anything else, including
// an empty text, user information, zone identifiers, blanks and trailing dots, is refused.
bool is_valid_host_header(std::string_view host);

// "http://<host><path_and_query>", for the QR code; absent when `host` is not a valid Host
// header, when `path_and_query` does not start with "/" or holds anything but visible ASCII, or
// when the address is too long to scan comfortably from a screen.
std::optional<std::string> page_url(std::string_view host, std::string_view path_and_query);

// The QR code of `text` as an inline SVG element: black modules on white with the four-module
// quiet zone that readers need, scaled by the page's style; absent when `text` does not fit.
std::optional<std::string> qr_code_svg(std::string_view text);

} // namespace scripts
