// The static-file request handler.
#include "scripts/http_handler.h"

#include <cstdio>
#include <ctime>

#include "scripts/net/system.h"

namespace scripts {

struct StaticFileRequestHandler::Answer {};

namespace {

constexpr const char* month_abbreviations[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

std::string fill_format(std::string_view format, const std::vector<std::string>& args) {
    std::string text;
    std::size_t next_arg = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's') {
                if (next_arg < args.size())
                    text += args[next_arg++];
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                text += '%';
                ++i;
                continue;
            }
        }
        text += format[i];
    }
    return text;
}

StaticFileRequestHandler::StaticFileRequestHandler(net::Socket connection, std::string client_address,
                                                   const HttpSettings& settings)
    : connection_(std::move(connection)), client_address_(std::move(client_address)), settings_(settings) {}

StaticFileRequestHandler::~StaticFileRequestHandler() = default;

std::string StaticFileRequestHandler::log_date_time_string() const {
    const std::tm now = net::local_time(std::time(nullptr));
    char text[32];
    std::snprintf(text, sizeof text, "%02d/%s/%04d %02d:%02d:%02d", now.tm_mday,
                  month_abbreviations[now.tm_mon], now.tm_year + 1900, now.tm_hour, now.tm_min, now.tm_sec);
    return text;
}

void StaticFileRequestHandler::log_message(std::string_view format, const std::vector<std::string>& args) {
    const std::string line = fill_format(
        "%s - - [%s] %s\n", {address_string(), log_date_time_string(), fill_format(format, args)});
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void StaticFileRequestHandler::handle() {
    net::set_timeouts(connection_, settings_.request_head_deadline, settings_.send_timeout);
    char buffer[4096];
    const auto got = net::receive_some(connection_, buffer, sizeof buffer, settings_.request_head_deadline);
    if (got <= 0)
        return;
    std::string_view head(buffer, static_cast<std::size_t>(got));
    request_line_ = std::string(head.substr(0, head.find_first_of("\r\n")));
    send_error(404, "File not found");
    net::close_gracefully(connection_, settings_.linger, settings_.linger_max_bytes);
}

void StaticFileRequestHandler::send_error(int code, std::string_view reason) {
    log_error(code, reason);
    send_head(code, {{"Content-Length", "0"}});
}

void StaticFileRequestHandler::send_head(int code,
                                         const std::vector<std::pair<std::string, std::string>>& headers) {
    log_request(code);
    std::string head = "HTTP/1.0 " + std::to_string(code) + " Error\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    net::send_all(connection_, head);
}

void StaticFileRequestHandler::log_request(int code) {
    log_message("\"%s\" %s %s", {request_line_, std::to_string(code), "-"});
}

void StaticFileRequestHandler::log_error(int code, std::string_view reason) {
    log_message("code %s, message %s", {std::to_string(code), std::string(reason)});
}

} // namespace scripts
