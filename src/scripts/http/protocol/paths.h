// A request's URL path as names below the served folder: decoding, normalising, never climbing
// above the root. Opening them below the served folder is os::open_below (os/folder.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scripts {

enum class UrlPathResult {
    ok,
    malformed, // not a path, a bad %XX escape, or a NUL byte: 400
    refused,   // an encoded slash, a backslash, or climbing above the root: answered as not found
};

struct UrlPath {
    UrlPathResult result = UrlPathResult::ok;
    std::vector<std::string> components; // decoded, normalised, none empty, ".", ".." or with "/" "\"
    bool ends_with_slash = false;
    // Whether the path was sent in its canonical form: no empty segment but a final one, no "."
    // or ".." (also encoded); otherwise relative links from it would break, and it is redirected.
    bool is_canonical = true;
    std::string query; // raw, without "?"; kept for redirects
};

// Layer one, on the request target alone: "/a/b%20c/?q" (or "http://host/a") -> {"a", "b c"}.
// Decodes %XX escapes to bytes (names on disk are UTF-8), ignores query and fragment.
UrlPath parse_url_path(std::string_view target);

// Percent-encodes everything but the unreserved characters: a safe link to one name, which
// never reads as a scheme, a host, a query or a fragment.
std::string percent_encode(std::string_view bytes);
void append_percent_encoded(std::string& out, std::string_view bytes);

// The path of `components` as a URL path starting with exactly one "/", so that it never names
// another host; ends with "/" when `is_folder`.
std::string url_path_of(const std::vector<std::string>& components, bool is_folder);

// The raw value of the first parameter called `name` in a query (raw, without "?"), its
// parameters separated by "&": "b" in "a=1&b" is there with an empty value. Compared as sent:
// an encoded name is another name.
std::optional<std::string_view> query_parameter(std::string_view query, std::string_view name);

} // namespace scripts
