// URL path decoding and normalising, and links built from names.
#include "scripts/http/protocol/paths.h"

#include "scripts/ascii.h"

namespace scripts {

namespace {

// Decodes one path segment; sets `result` to malformed or refused when it must not be used.
std::string decode_segment(std::string_view raw, UrlPathResult& result) {
    // On refused, the loop goes on, so a later NUL or bad escape still turns the result into
    // malformed; malformed always ends decoding at once.
    std::string decoded;
    decoded.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            // Both hex digits must lie inside the segment: "a%2" at the end is malformed, and
            // "a%20b" decodes to "a b".
            const bool is_complete = i + 2 < raw.size();
            const int high = is_complete ? hex_digit_value(raw[i + 1]) : -1;
            const int low = is_complete ? hex_digit_value(raw[i + 2]) : -1;
            if (high < 0 || low < 0) {
                result = UrlPathResult::malformed;
                return {};
            }
            // "%41" gives 4 * 16 + 1 = 65; values above 127 become single bytes of a UTF-8 name.
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (c == '\0') {
            result = UrlPathResult::malformed;
            return {};
        }
        // An encoded slash would join what the path splits; a backslash separates folders on Windows.
        if (c == '/' || c == '\\')
            result = UrlPathResult::refused;
        decoded += c;
    }
    return decoded;
}

} // namespace

UrlPath parse_url_path(std::string_view target) {
    UrlPath url;
    for (std::string_view scheme : {"http://", "https://"}) {
        if (starts_with_ignoring_case(target, scheme)) {
            const auto path_start = target.find('/', scheme.size());
            target = path_start == std::string_view::npos ? "/" : target.substr(path_start);
            break;
        }
    }
    if (const auto fragment = target.find('#'); fragment != std::string_view::npos)
        target = target.substr(0, fragment);
    if (const auto query = target.find('?'); query != std::string_view::npos) {
        url.query = target.substr(query + 1);
        target = target.substr(0, query);
    }
    // A target like "*" has no leading slash and is malformed.
    if (!target.starts_with('/')) {
        url.result = UrlPathResult::malformed;
        return url;
    }

    // Segments start after the leading slash. "/a/./b/../c/" gives "a", ".", "b", "..", "c" and
    // "", which leaves components {"a", "c"} with is_canonical false and ends_with_slash true. "/"
    // alone gives one empty final segment and stays canonical.
    std::string last;
    std::size_t start = 1;
    while (true) {
        const auto end = target.find('/', start);
        const auto raw =
            target.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        last = decode_segment(raw, url.result);
        if (url.result != UrlPathResult::ok) {
            // Components are cleared so that a caller sees no partial path when the result is not
            // ok.
            url.components.clear();
            return url;
        }
        if (last == "." || last == ".." || (last.empty() && end != std::string_view::npos))
            url.is_canonical = false;
        // ".." at the root is refused, not clamped: "/../x" and "/a/../../x" both end here.
        if (last == "..") {
            if (url.components.empty()) {
                url.result = UrlPathResult::refused;
                return url;
            }
            url.components.pop_back();
        } else if (!last.empty() && last != ".") {
            url.components.push_back(last);
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // "/a/.." leaves no components and counts as ending in a slash, as does "/a/.".
    url.ends_with_slash = last.empty() || last == "." || last == "..";
    return url;
}

std::string percent_encode(std::string_view bytes) {
    std::string encoded;
    encoded.reserve(bytes.size());
    append_percent_encoded(encoded, bytes);
    return encoded;
}

// Each byte outside the unreserved set is escaped, cast to unsigned char so that UTF-8 bytes above
// 127 keep their values.
void append_percent_encoded(std::string& encoded, std::string_view bytes) {
    for (const char c : bytes) {
        if (is_unreserved_in_url(c))
            encoded += c;
        else
            append_percent_escape(encoded, static_cast<unsigned char>(c));
    }
}

// No components give "/", and {"a", "b"} with is_folder gives "/a/b/"; each component is encoded
// on its own after its slash.
std::string url_path_of(const std::vector<std::string>& components, bool is_folder) {
    // Appended in place: a "/" put before a temporary string is an insert at its front, whose
    // move GCC's release build cannot bound and warns of as a copy of a huge size (-Wrestrict).
    std::string path;
    for (const auto& component : components) {
        path += '/';
        append_percent_encoded(path, component);
    }
    if (path.empty() || is_folder)
        path += '/';
    return path;
}

// A parameter matches only when the name is followed by "=" or by nothing, so "ab=1" is not "a".
// In "a=1&b", "b" yields an empty view; every view points into `query`.
std::optional<std::string_view> query_parameter(std::string_view query, std::string_view name) {
    while (true) {
        const std::size_t end = query.find('&');
        const std::string_view parameter = query.substr(0, end);
        if (parameter.starts_with(name)) {
            const std::string_view rest = parameter.substr(name.size());
            if (rest.empty())
                return rest;
            if (rest.front() == '=')
                return rest.substr(1);
        }
        if (end == std::string_view::npos)
            return std::nullopt;
        query.remove_prefix(end + 1);
    }
}

} // namespace scripts
