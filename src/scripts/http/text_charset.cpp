// Text types and their character set.
#include "scripts/http/text_charset.h"

#include "scripts/ascii.h"

namespace scripts {

namespace {

// Text types outside text/*; constant, so connection threads may read it while the process exits.
constexpr std::string_view text_application_types[] = {
    "application/json",       "application/xml",          "application/javascript",
    "application/ecmascript", "application/x-javascript", "application/manifest+json",
};

} // namespace

bool is_text_type(std::string_view type) {
    const std::string lowered = ascii_lower(type);
    if (lowered.starts_with("text/"))
        return true;
    for (const auto text_type : text_application_types)
        if (lowered == text_type)
            return true;
    // Structured syntax suffixes (RFC 6839): image/svg+xml, application/atom+xml, application/ld+json.
    return lowered.find('/') != std::string::npos &&
           (lowered.ends_with("+xml") || lowered.ends_with("+json"));
}

std::string content_type_with_charset(std::string_view type) {
    if (type.find(';') != std::string_view::npos || !is_text_type(type))
        return std::string(type);
    return std::string(type) + "; charset=utf-8";
}

} // namespace scripts
