// The static-file request handler: answers one HTTP/1.0 request per connection from what lies
// below the process's working directory, and reports each event to an overridable log hook.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripts/http/request.h"
#include "scripts/http/settings.h"
#include "scripts/os/socket.h"

namespace scripts {

class StaticFileRequestHandler {
  public:
    StaticFileRequestHandler(os::Socket connection, std::string client_address, const HttpSettings& settings);
    StaticFileRequestHandler(const StaticFileRequestHandler&) = delete;
    StaticFileRequestHandler& operator=(const StaticFileRequestHandler&) = delete;
    virtual ~StaticFileRequestHandler();

    // Reads one request, answers it and closes the connection. Runs on the connection's thread.
    void handle();

    // The client's dotted IPv4 address, without port or name lookup.
    const std::string& address_string() const { return client_address_; }

    // The local time now as "05/Mar/2024 14:07:09".
    std::string log_date_time_string() const;

  protected:
    // The log hook: one event as a format whose "%s" take `args` in order ("%%" is a percent
    // sign). The arguments come escaped already (no control characters). This default writes
    // the line to the standard error stream.
    virtual void log_message(std::string_view format, const std::vector<std::string>& args);

  private:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    void answer();
    void answer_folder(const std::string& root, const std::vector<std::string>& components,
                       const std::string& folder_path);
    void send_file(const std::string& path);
    void send_error(int code, std::string_view reason, Headers headers = {});
    void send_redirect(const std::string& location);
    // Logs the response, then sends the status line, our own headers and `headers`;
    // `is_file_following` when send_file sends the body right after.
    bool send_head(int code, const Headers& headers, bool is_file_following = false);
    // A head with Content-Type and Content-Length before `headers`, then `body` unless HEAD.
    void send_page(int code, std::string_view content_type, std::string_view body, Headers headers = {});
    void send_body(std::string_view body);
    void log_request(int code);
    void log_error(int code, std::string_view reason);

    os::Socket connection_;
    const std::string client_address_;
    const HttpSettings settings_;
    std::string request_line_; // as received, without its line end; empty until it has arrived
    RequestHead request_;      // filled once the whole head has arrived and parsed
    bool is_head_request_ = false;
    bool is_request_read_whole_ = false; // the head has arrived and announces no body
    bool is_head_sent_ = false;
};

// Fills `format` with `args`: each "%s" takes the next argument, "%%" gives "%".
std::string fill_format(std::string_view format, const std::vector<std::string>& args);

} // namespace scripts
