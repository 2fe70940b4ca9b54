// The QR code that hands a listing to a phone: the page's own address, built from the Host header
// the browser sent only when that header reads as a host, and drawn as inline SVG.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "scripts/http/protocol/host_names.h"

namespace scripts {

// "http://<host><path_and_query>", for the QR code; absent when `host` is not a valid Host
// header, when `path_and_query` does not start with "/" or holds anything but visible ASCII, or
// when the address is too long to scan comfortably from a screen.
std::optional<std::string> page_url(std::string_view host, std::string_view path_and_query);

// The QR code of `text` as an inline SVG element: black modules on white with the four-module
// quiet zone that readers need, scaled by the page's style; absent when `text` does not fit.
std::optional<std::string> qr_code_svg(std::string_view text);

} // namespace scripts
