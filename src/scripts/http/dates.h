// HTTP dates and the log's date-time text.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace scripts {

// Reads the three date forms HTTP allows: "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94
// 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994"; nullopt for anything else.
std::optional<std::time_t> parse_http_date(std::string_view text);

// "Tue, 05 Mar 2024 14:07:09 GMT", for Date and Last-Modified.
std::string http_date(std::time_t time);

// "05/Mar/2024 14:07:09", with English month abbreviations whatever the locale.
std::string log_date_time_text(const std::tm& local);

} // namespace scripts
