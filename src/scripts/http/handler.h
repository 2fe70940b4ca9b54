// The static-file request handler: answers one HTTP/1.0 request per connection from what lies
// below the served folder, and reports each event to an overridable log hook.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripts/http/pages/listing.h"
#include "scripts/http/pages/listing_page.h"
#include "scripts/http/pages/picture_names.h"
#include "scripts/http/protocol/paths.h"
#include "scripts/http/protocol/request.h"
#include "scripts/http/settings.h"
#include "scripts/os/connection_writer.h"
#include "scripts/os/folder.h"
#include "scripts/os/socket.h"

namespace scripts {

struct Validators;

class StaticFileRequestHandler {
  public:
    // `root` is the served folder, opened once by the server; every request opens its target
    // relative to it, so the process's working directory no longer matters here.
    StaticFileRequestHandler(os::Socket connection, std::string client_address, const HttpSettings& settings,
                             std::shared_ptr<const os::Folder> root);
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

    // The head of a file's answer, or of one made from it, that lets a browser keep a copy and
    // revalidate it: no-cache, so that a file just edited is never shown stale. A date that
    // cannot tell two edits of one second apart is not given as a validator.
    static Headers revalidation_headers(const Validators& validators);

    void answer();
    // A folder asked for in its canonical form with its trailing slash, whatever its query.
    void answer_folder(const os::Folder& folder, const os::FileStatus& status, const UrlPath& url);
    // Sends the listing of `folder`, in the order the query asks for, while it is written; names
    // are held once, and one listing serves every request for the folder in the same state and
    // order at the same time.
    void send_listing(const os::Folder& folder, const os::FileStatus& status, const UrlPath& url);
    // Marks an answer whose head has left as one that cannot be finished, and logs why: the
    // connection is then reset, so that a client reading to the end cannot take the part it got
    // for the whole.
    void cut_off(std::string_view reason);
    void send_file(const os::Opened& opened, std::string_view name);
    // The file's preview as a JPEG, decoded in a turn of its own before anything is sent; its
    // kind's glyph when the file is no picture or no preview can be made of it.
    void send_preview(const os::Opened& opened, std::string_view name, PreviewSize size);
    // The glyph of `name`'s kind as an SVG, after a log line saying why no preview was made.
    void send_preview_glyph(std::string_view name, std::string_view reason);
    // The error answer for an open of `components` that found nothing to serve.
    void send_open_failure(const os::Opened& opened, const std::vector<std::string>& components);
    void send_out_of_resources(int error_number);
    // 404 for `components`, with a link to the nearest folder above them that is there.
    void send_not_found(const std::vector<std::string>& components);
    // 410 when the served folder itself has been deleted or moved away, for whatever was asked.
    void send_folder_gone();
    // An error page in the listing's style, logged first as an error.
    void send_error(int code, std::string_view reason, Headers headers = {});
    void send_redirect(const std::string& location);
    // Our own page for `code` with `detail`, under a policy that allows only its own style; with
    // `is_folder_named` false it neither names the served folder nor links to it.
    void send_styled_page(int code, std::string_view detail, Headers headers, bool is_folder_named = true,
                          const std::optional<NearestFolder>& nearest = std::nullopt);
    // Logs the response, then sends the status line, our own headers and `headers`, and `body`
    // with them in the same call; with `is_more_following` the system may hold what it sends back
    // for what comes next: a body sent after the head, or the end of the connection.
    bool send_head(int code, const Headers& headers, bool is_more_following = false,
                   std::string_view body = {});
    // A head with Content-Type and Content-Length before `headers`, then `body` unless HEAD.
    void send_page(int code, std::string_view content_type, std::string_view body, Headers headers = {});
    void log_request(int code);
    void log_error(int code, std::string_view reason);

    os::Socket connection_;
    const std::string client_address_;
    const HttpSettings settings_;
    const std::shared_ptr<const os::Folder> root_;
    const std::string served_folder_name_; // the last component of the served folder's path
    os::ConnectionWriter writer_;
    std::string request_line_; // as received, without its line end; empty until it has arrived
    RequestHead request_;      // filled once the whole head has arrived and parsed
    bool is_head_request_ = false;
    bool is_gzip_accepted_ = false;         // our pages go gzip-encoded (never files)
    bool is_request_read_whole_ = false;    // the head has arrived and announces no body
    bool is_request_all_that_came_ = false; // nothing beyond the head was waiting when it was read
    bool is_answered_at_once_ = false;      // head and body went in one call right after the head
    bool is_head_sent_ = false;
    bool is_cut_off_ = false;        // the answer cannot be finished: reset the connection
    bool has_client_spoken_ = false; // at least one byte of a request arrived
};

// Fills `format` with `args`: each "%s" takes the next argument, "%%" gives "%". The append form
// adds the text to `out`.
std::string fill_format(std::string_view format, const std::vector<std::string>& args);
void append_filled_format(std::string& out, std::string_view format, const std::vector<std::string>& args);

} // namespace scripts
