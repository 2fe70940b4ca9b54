// Text types and their character set.
#include "scripts/http/protocol/text_charset.h"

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
    // Compared without a lowered copy: this runs for every file sent.
    if (starts_with_ignoring_case(type, "text/"))
        return true;
    for (const auto text_type : text_application_types)
        if (equals_ignoring_case(type, text_type))
            return true;
    // Structured syntax suffixes (RFC 6839): image/svg+xml, application/atom+xml, application/ld+json.
    return type.find('/') != std::string_view::npos &&
           (ends_with_ignoring_case(type, "+xml") || ends_with_ignoring_case(type, "+json"));
}

std::string content_type_with_charset(std::string_view type) {
    if (type.find(';') != std::string_view::npos || !is_text_type(type))
        return std::string(type);
    return std::string(type) + "; charset=utf-8";
}

} // namespace scripts
