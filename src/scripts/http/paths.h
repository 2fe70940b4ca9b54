// Mapping of a request's URL path to a file or folder below the served folder, in two layers:
// the URL path alone (decoding, normalising, never climbing above the root), then the real path
// on disk, which must lie inside the served folder's real path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/os/files.h"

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
    std::string query; // raw, without "?"; kept for redirects
};

// Layer one, on the request target alone: "/a/b%20c/?q" (or "http://host/a") -> {"a", "b c"}.
// Decodes %XX escapes to bytes (names on disk are UTF-8), ignores query and fragment.
UrlPath parse_url_path(std::string_view target);

// Whether `path` is `root` or lies below it, comparing whole components: "/srv/served-evil" is
// not below "/srv/served". Both absolute and normalised.
bool is_within(std::string_view root, std::string_view path);

enum class MappedKind { file, folder, other, missing, forbidden };

struct MappedPath {
    MappedKind kind = MappedKind::missing;
    std::string real_path; // resolved, inside the root; empty unless file, folder or other
    os::FileStatus status;
};

// Layer two: resolves `components` below `root_real_path` (the served folder's real path) and
// accepts the result only inside it; a link that leads outside counts as missing.
MappedPath map_below(const std::string& root_real_path, const std::vector<std::string>& components);

// Both layers at once, for a request target; malformed and refused targets count as missing.
MappedPath map_url_path(const std::string& root_real_path, std::string_view target);

// Percent-encodes everything but the unreserved characters: a safe link to one name, which
// never reads as a scheme, a host, a query or a fragment.
std::string percent_encode(std::string_view bytes);

// The path of `components` as a URL path starting with exactly one "/", so that it never names
// another host; ends with "/" when `is_folder`.
std::string url_path_of(const std::vector<std::string>& components, bool is_folder);

} // namespace scripts
