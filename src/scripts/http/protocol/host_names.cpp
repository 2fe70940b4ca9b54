// The host a request names, and whether it is this computer.
#include "scripts/http/protocol/host_names.h"

#include <algorithm>

#include "scripts/ascii.h"
#include "scripts/ipv4.h"
#include "scripts/messages/server_control.h"
#include "scripts/os/system.h"

namespace scripts {

namespace {

// 1 to 65535, digits only, no leading zero.
bool is_port(std::string_view text) {
    // The length check comes before the sum, so at most five digits are added and the value cannot
    // overflow; the leading-zero test turns away "0" and "080" alike, and only then is the value
    // compared with max_port.
    if (text.empty() || text.size() > 5 || text[0] == '0')
        return false;
    unsigned value = 0;
    for (const char c : text) {
        if (!is_ascii_digit(c))
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= max_port;
}

// Labels of letters, digits and inner hyphens; the last one not all digits, so that "1.2.3" or
// "256.0.0.1" is not taken for a name.
bool is_host_name(std::string_view text) {
    // Each pass cuts one label off the front, so empty labels, including those of "a..b" and of a
    // trailing dot as in "a.", fail the label test.
    if (text.empty() || text.size() > 253)
        return false;
    bool is_last_label_numeric = false;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view label = text.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        // Reset for every label, so after the loop it describes the final label alone: "1.2.3"
        // ends in "3" and is refused here, which leaves dotted numbers to parse_ipv4_address,
        // while "a.1b" ends in "1b" and passes.
        is_last_label_numeric = true;
        for (const char c : label) {
            if (!(is_ascii_letter(c) || is_ascii_digit(c)) && c != '-')
                return false;
            is_last_label_numeric = is_last_label_numeric && is_ascii_digit(c);
        }
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return !is_last_label_numeric;
}

// RFC 4291 text form: eight groups of one to four hex digits, one "::" standing for one or more
// zero groups, the last two groups optionally as a dotted quad. No zone identifier.
bool is_ipv6_address(std::string_view text) {
    // `groups` counts hex groups, a dotted quad counting two. A leading "::" is taken before the
    // loop, so "::" alone is accepted and a single leading ":" leaves an empty first piece, which
    // is refused.
    int groups = 0;
    bool is_compressed = false;
    std::size_t i = 0;
    if (text.starts_with("::")) {
        is_compressed = true;
        i = 2;
        if (i == text.size())
            return true;
    }
    while (true) {
        const std::size_t colon = text.find(':', i);
        const std::string_view piece =
            text.substr(i, colon == std::string_view::npos ? std::string_view::npos : colon - i);
        if (piece.find('.') != std::string_view::npos) {
            if (colon != std::string_view::npos || !parse_ipv4_address(piece))
                return false;
            groups += 2;
            break;
        }
        if (piece.empty() || piece.size() > 4)
            return false;
        for (const char c : piece)
            if (hex_digit_value(c) < 0)
                return false;
        ++groups;
        if (colon == std::string_view::npos)
            break;
        // A second "::" is refused. A "::" at the very end, as in "1::", stops the loop there.
        if (colon + 1 < text.size() && text[colon + 1] == ':') {
            if (is_compressed)
                return false;
            is_compressed = true;
            i = colon + 2;
            if (i == text.size())
                break;
        } else {
            // A single colon at the end, as in "1:", leaves nothing for the next group and is
            // refused.
            i = colon + 1;
            if (i == text.size())
                return false;
        }
    }
    // "::" stands for at least one zero group, so a compressed address must have fewer than eight
    // written. "fe80::1" gives 2 and "1:2:3:4:5:6:7:8" gives exactly 8.
    return is_compressed ? groups < 8 : groups == 8;
}

// Names under these end in a domain that no public name service gives out.
constexpr std::string_view local_suffixes[] = {".localhost", ".local",    ".lan",        ".home",
                                               ".home.arpa", ".internal", ".localdomain"};

} // namespace

// The result is a view into `host`, so it lives only as long as the caller's text. "[::1]:8080"
// gives "[::1]" with its brackets and "example.com:80" gives "example.com"; an unbracketed "::1"
// is split at its first colon and fails the port check.
std::optional<std::string_view> host_of_header(std::string_view host) {
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos || !is_ipv6_address(host.substr(1, close - 1)))
            return std::nullopt;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !is_port(rest.substr(1))))
            return std::nullopt;
        return host.substr(0, close + 1);
    }
    if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        if (!is_port(host.substr(colon + 1)))
            return std::nullopt;
        host = host.substr(0, colon);
    }
    if (!parse_ipv4_address(host).has_value() && !is_host_name(host))
        return std::nullopt;
    return host;
}

bool is_valid_host_header(std::string_view host_header) {
    return host_of_header(host_header).has_value();
}

std::optional<std::string_view> absolute_form_authority(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (starts_with_ignoring_case(target, scheme)) {
            target.remove_prefix(scheme.size());
            return target.substr(0, target.find_first_of("/?#"));
        }
    }
    return std::nullopt;
}

// The text is copied because a dot may be erased, and `host` below is a view into that copy.
bool is_this_computer(std::string_view host_header, std::span<const std::string> own_names) {
    // "localhost.:8000" is "localhost:8000" written as a full name.
    std::string without_final_dot(host_header);
    if (!without_final_dot.starts_with('[')) {
        // Without a colon, find gives npos and min clamps it to the length. "localhost.:8000" has
        // its end at 10, where the dot is dropped. Only one dot goes: "a..:80" becomes "a.:80",
        // which still fails.
        const std::size_t host_end = std::min(without_final_dot.find(':'), without_final_dot.size());
        if (host_end > 0 && without_final_dot[host_end - 1] == '.')
            without_final_dot.erase(host_end - 1, 1);
    }
    const auto host = host_of_header(without_final_dot);
    if (!host)
        return false;
    // Any address literal counts as this computer, whatever the address, since only a name can be
    // pointed at another address.
    if (host->starts_with('[') || parse_ipv4_address(*host))
        return true;
    const std::string name = ascii_lower(*host);
    // A single label, such as "localhost" or a bare computer name, has no dot.
    if (name.find('.') == std::string::npos)
        return true;
    // Each suffix starts with a dot, so "xlocal" is not matched, while "local" alone already
    // passed as a single label.
    if (std::any_of(std::begin(local_suffixes), std::end(local_suffixes),
                    [&](std::string_view suffix) { return name.ends_with(suffix); }))
        return true;
    return std::any_of(own_names.begin(), own_names.end(),
                       [&](const std::string& own) { return equals_ignoring_case(name, own); });
}

// Every Host field is counted, and a second one answers ambiguous before any name is checked, even
// when both are equal. A Host text that host_of_header refuses, user information in an authority
// included, makes is_this_computer false and so counts as elsewhere.
RequestHost request_host(const RequestHead& head, std::span<const std::string> own_names) {
    const std::string* host = nullptr;
    for (const auto& [field, value] : head.headers) {
        if (!equals_ignoring_case(field, "Host"))
            continue;
        if (host != nullptr)
            return RequestHost::ambiguous;
        host = &value;
    }
    if (host != nullptr && !is_this_computer(*host, own_names))
        return RequestHost::elsewhere;
    const auto authority = absolute_form_authority(head.target);
    if (authority && !is_this_computer(*authority, own_names))
        return RequestHost::elsewhere;
    return RequestHost::this_computer;
}

// A function-local static is initialised once, and threads that call during the first call wait
// for it to finish.
std::span<const std::string> this_computer_names() {
    // Never destroyed: connection threads may still ask while the process exits.
    static const auto* const names = new std::vector<std::string>(os::this_computer_names());
    return *names;
}

} // namespace scripts
