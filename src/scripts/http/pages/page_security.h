// What keeps our own pages to themselves: a per-answer nonce and the Content-Security-Policy that
// allows only the inline style and script carrying it.
#pragma once

#include <string>
#include <string_view>

namespace scripts {

// 128 random bits from the system's random source, in base64 (24 characters). Any thread.
std::string make_nonce();

// The Content-Security-Policy value for a page of ours: nothing from anywhere, no plugins, no
// base, no forms, no framing; only the inline style and script that carry `nonce`, images
// written into the page itself (data: URLs, for the glyphs of the style), and pictures and videos
// of this server (the grid's previews and its viewer).
std::string content_security_policy(std::string_view nonce);

} // namespace scripts
