// Which content types are text, so that the browser reads them as UTF-8 rather than guessing.
#pragma once

#include <string>
#include <string_view>

namespace scripts {

// Whether `type` (without parameters) is text a browser shows: text/*, JSON, XML, JavaScript,
// and the +xml and +json types such as image/svg+xml.
bool is_text_type(std::string_view type);

// The Content-Type value for `type`: text types get "; charset=utf-8", others and types that
// already carry parameters are returned as they are.
std::string content_type_with_charset(std::string_view type);

} // namespace scripts
