// The static-file request handler: one request per connection, answered from below the working
// directory as it is when the connection is handled.
#include "scripts/http/handler.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "scripts/http/conditional.h"
#include "scripts/http/dates.h"
#include "scripts/http/paths.h"
#include "scripts/http/request.h"
#include "scripts/http/response.h"
#include "scripts/os/system.h"

namespace scripts {

namespace {

constexpr std::string_view html_type = "text/html; charset=utf-8";
constexpr std::size_t receive_chunk_bytes = 4096;

enum class HeadOutcome { complete, failed, timed_out, closed_early, gone };

struct HeadRead {
    HeadOutcome outcome = HeadOutcome::gone;
    HeadParse parse;
};

// Reads until the head is complete or fails, within the total deadline of the settings.
HeadRead read_request_head(const os::Socket& connection, const HttpSettings& settings) {
    HeadRead read;
    std::string received;
    // On the heap: connection threads have small stacks.
    const auto chunk = std::make_unique<char[]>(receive_chunk_bytes);
    const auto deadline = std::chrono::steady_clock::now() + settings.request_head_deadline;
    while (true) {
        read.parse = parse_request_head(received, settings);
        if (read.parse.status == HeadStatus::complete) {
            read.outcome = HeadOutcome::complete;
            return read;
        }
        if (read.parse.status == HeadStatus::failed) {
            read.outcome = HeadOutcome::failed;
            return read;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const auto got = left.count() > 0
                             ? os::receive_some(connection, chunk.get(), receive_chunk_bytes, left)
                             : os::receive_timed_out;
        if (got == os::receive_timed_out) {
            read.outcome = HeadOutcome::timed_out;
            return read;
        }
        if (got == os::receive_failed || (got == 0 && received.empty())) {
            read.outcome = HeadOutcome::gone;
            return read;
        }
        if (got == 0) {
            read.outcome = HeadOutcome::closed_early;
            return read;
        }
        received.append(chunk.get(), static_cast<std::size_t>(got));
    }
}

// A query string fit for a header: anything but visible ASCII is percent-encoded.
std::string header_safe(std::string_view query) {
    constexpr char hex_digits[] = "0123456789ABCDEF";
    std::string safe;
    for (const char c : query) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F) {
            safe += c;
        } else {
            safe += '%';
            safe += hex_digits[byte >> 4];
            safe += hex_digits[byte & 0xF];
        }
    }
    return safe;
}

// The real path of the working directory, which is the served folder. Resolving it costs a system
// call per path component on every request, so the last answer is kept for as long as the
// working directory reads the same; a later start that changes it is seen at once.
os::PathResult served_folder() {
    // Made once and never destroyed: connection threads may still run while the process exits.
    struct Cache {
        std::mutex mutex; // guards the two paths
        std::string working_directory;
        std::string real_path;
    };
    static Cache* const cache = new Cache;
    auto working_directory = os::current_directory();
    if (working_directory.error_number != 0)
        return working_directory;
    {
        std::lock_guard lock(cache->mutex);
        if (!cache->real_path.empty() && cache->working_directory == working_directory.path)
            return {cache->real_path, 0};
    }
    auto resolved = os::real_path(working_directory.path);
    if (resolved.error_number == 0) {
        std::lock_guard lock(cache->mutex);
        cache->working_directory = std::move(working_directory.path);
        cache->real_path = resolved.path;
    }
    return resolved;
}

std::string display_path_of(const std::vector<std::string>& components) {
    std::string path = "/";
    for (const auto& component : components)
        path += component + "/";
    return path;
}

} // namespace

std::string fill_format(std::string_view format, const std::vector<std::string>& args) {
    std::string text;
    std::size_t next_arg = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == '%')) {
            if (format[i + 1] == '%')
                text += '%';
            else if (next_arg < args.size())
                text += args[next_arg++];
            ++i;
            continue;
        }
        text += format[i];
    }
    return text;
}

StaticFileRequestHandler::StaticFileRequestHandler(os::Socket connection, std::string client_address,
                                                   const HttpSettings& settings)
    : connection_(std::move(connection)), client_address_(std::move(client_address)), settings_(settings) {}

StaticFileRequestHandler::~StaticFileRequestHandler() = default;

std::string StaticFileRequestHandler::log_date_time_string() const {
    return log_date_time_text(os::local_time(std::time(nullptr)));
}

void StaticFileRequestHandler::log_message(std::string_view format, const std::vector<std::string>& args) {
    const std::string line = fill_format(
        "%s - - [%s] %s\n", {address_string(), log_date_time_string(), fill_format(format, args)});
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void StaticFileRequestHandler::handle() {
    // The receive time-out backs up the head deadline; the send time-out drops a client that
    // stops reading.
    os::set_timeouts(connection_, settings_.request_head_deadline, settings_.send_timeout);
    try {
        answer();
    } catch (...) {
        // Out of memory or the like: answer it if nothing has been sent yet.
        if (!is_head_sent_) {
            try {
                send_error(500, "Internal error");
            } catch (...) {
            }
        }
    }
    // A client that sent its whole request and nothing more gets a plain close, at once: the
    // system still delivers the queued answer. Bytes left unread would instead make it reset the
    // connection, which can destroy the answer before the client has read it: those are drained.
    if (is_request_read_whole_) {
        char probe[1];
        if (os::receive_some(connection_, probe, sizeof probe, std::chrono::milliseconds(0)) <= 0) {
            connection_.close();
            return;
        }
    }
    os::close_gracefully(connection_, settings_.linger, settings_.linger_max_bytes);
}

void StaticFileRequestHandler::answer() {
    HeadRead read = read_request_head(connection_, settings_);
    request_line_ = read.parse.head.request_line;
    switch (read.outcome) {
    case HeadOutcome::gone: // nothing arrived, or the connection broke: nobody to answer
        return;
    case HeadOutcome::timed_out:
        return send_error(408, "Request timed out");
    case HeadOutcome::closed_early:
        return send_error(400, "Incomplete request");
    case HeadOutcome::failed:
        return send_error(read.parse.error_code, read.parse.error_reason);
    case HeadOutcome::complete:
        break;
    }
    request_ = std::move(read.parse.head);
    const RequestHead& head = request_;
    const std::string* body_length = head.header("Content-Length");
    is_request_read_whole_ =
        head.header("Transfer-Encoding") == nullptr && (body_length == nullptr || *body_length == "0");
    if (head.method != "GET" && head.method != "HEAD")
        return send_error(501, "Unsupported method ('" + head.method + "')");
    is_head_request_ = head.method == "HEAD";

    // The served folder is the working directory now: a later start may have changed it.
    const auto root = served_folder();
    if (root.error_number != 0)
        return send_error(500, "The served folder is not available");

    const UrlPath url = parse_url_path(head.target);
    if (url.result == UrlPathResult::malformed)
        return send_error(400, "Bad request path");
    if (url.result == UrlPathResult::refused)
        return send_error(404, "File not found");

    const MappedPath mapped = map_below(root.path, url.components);
    switch (mapped.kind) {
    case MappedKind::missing:
        return send_error(404, "File not found");
    case MappedKind::forbidden:
        return send_error(403, "Permission denied");
    case MappedKind::other:
        return send_error(403, "Not a regular file");
    case MappedKind::file:
        // "/name.txt/" names a folder that is not there.
        if (url.ends_with_slash)
            return send_error(404, "File not found");
        return send_file(mapped.real_path);
    case MappedKind::folder:
        if (!url.ends_with_slash) {
            // Built from the decoded components, so it starts with exactly one "/" and never
            // names another host; the query string is kept, re-encoded.
            std::string location = url_path_of(url.components, true);
            if (!url.query.empty())
                location += "?" + header_safe(url.query);
            return send_redirect(location);
        }
        return answer_folder(root.path, url.components, mapped.real_path);
    }
}

void StaticFileRequestHandler::answer_folder(const std::string& root,
                                             const std::vector<std::string>& components,
                                             const std::string& folder_path) {
    for (const char* index_name : {"index.html", "index.htm"}) {
        auto index_components = components;
        index_components.emplace_back(index_name);
        const MappedPath index = map_below(root, index_components);
        if (index.kind == MappedKind::file)
            return send_file(index.real_path);
    }

    int error_number = 0;
    const auto entries = os::folder_entries(folder_path, error_number);
    if (!entries)
        return error_number == EACCES ? send_error(403, "Permission denied")
                                      : send_error(404, "File not found");
    std::vector<ListingEntry> listed;
    listed.reserve(entries->size());
    for (const auto& entry : *entries) {
        ListingEntry item{entry.name, entry.is_folder, entry.size_bytes, entry.modified_unix_s};
        if (entry.is_link) {
            // Only links that resolve inside the served folder are shown; the others would 404.
            const std::string link_path = folder_path + (folder_path.ends_with('/') ? "" : "/") + entry.name;
            const auto target = os::real_path(link_path);
            if (target.error_number != 0 || !is_within(root, target.path))
                continue;
            int status_error = 0;
            const auto status = os::file_status(target.path, status_error);
            if (!status)
                continue;
            // What the link leads to is what a click fetches.
            item.is_folder = status->kind == os::FileKind::folder;
            item.size_bytes = status->size_bytes;
            item.modified_unix_s = status->modified_unix_s;
        }
        listed.push_back(std::move(item));
    }
    // A listing changes with every file added or removed: the browser asks again each time.
    send_page(200, html_type, listing_page(display_path_of(components), std::move(listed)),
              {{"Cache-Control", "no-cache"}});
}

void StaticFileRequestHandler::send_file(const std::string& path) {
    int error_number = 0;
    const os::File file = os::open_for_reading(path, error_number);
    if (!file.is_open())
        return error_number == EACCES ? send_error(403, "Permission denied")
                                      : send_error(404, "File not found");
    // The open file is what we send: measure it, not the path, which may have changed meanwhile.
    const auto status = os::file_status(file, error_number);
    if (!status)
        return send_error(404, "File not found");
    if (status->kind != os::FileKind::regular)
        return send_error(403, "Not a regular file");
    const auto slash = path.rfind('/');
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const std::uint64_t size = status->size_bytes;
    const Validators validators{entity_tag(*status), static_cast<std::time_t>(status->modified_unix_s)};
    // No Content-Encoding ever, also for .gz and .br: a browser would unpack the download. No-cache
    // lets a browser keep a copy but revalidate it, so a file just edited is never shown stale.
    Headers headers = {{"Last-Modified", http_date(validators.modified_unix_s)},
                       {"ETag", validators.entity_tag},
                       {"Cache-Control", "no-cache"},
                       {"Accept-Ranges", "bytes"}};
    if (is_not_modified(request_, validators, std::time(nullptr))) {
        send_head(304, headers);
        return;
    }
    const RangeAnswer range = choose_range(request_, size, validators);
    if (range.kind == RangeKind::unsatisfiable) {
        headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return send_error(416, "Requested range not satisfiable", std::move(headers));
    }
    std::uint64_t offset = 0;
    std::uint64_t length = size;
    int code = 200;
    if (range.kind == RangeKind::partial) {
        code = 206;
        offset = range.first;
        length = range.length;
        headers.emplace_back("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                  std::to_string(offset + length - 1) + "/" +
                                                  std::to_string(size));
    }
    headers.insert(headers.begin(), {{"Content-Type", std::string(content_type_for(name))},
                                     {"Content-Length", std::to_string(length)}});
    const bool is_file_following = !is_head_request_ && length > 0;
    if (!send_head(code, headers, is_file_following))
        return;
    if (is_file_following)
        os::send_file(connection_, file, offset, length);
}

void StaticFileRequestHandler::send_error(int code, std::string_view reason, Headers headers) {
    log_error(code, reason);
    send_page(code, html_type, error_page(code, reason), std::move(headers));
}

void StaticFileRequestHandler::send_redirect(const std::string& location) {
    send_page(301, html_type, error_page(301, "Moved to " + location), {{"Location", location}});
}

void StaticFileRequestHandler::send_page(int code, std::string_view content_type, std::string_view body,
                                         Headers headers) {
    headers.insert(headers.begin(), {{"Content-Type", std::string(content_type)},
                                     {"Content-Length", std::to_string(body.size())}});
    if (send_head(code, headers))
        send_body(body);
}

bool StaticFileRequestHandler::send_head(int code, const Headers& headers, bool is_file_following) {
    log_request(code);
    is_head_sent_ = true;
    std::string head = "HTTP/1.0 " + std::to_string(code) + " " + std::string(reason_phrase(code)) + "\r\n";
    head += "Server: Porvane\r\n";
    head += "Date: " + http_date(std::time(nullptr)) + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    // The browser must not guess another type than the one we name.
    head += "X-Content-Type-Options: nosniff\r\n";
    head += "Connection: close\r\n\r\n";
    return is_file_following ? os::send_all_before_file(connection_, head) : os::send_all(connection_, head);
}

void StaticFileRequestHandler::send_body(std::string_view body) {
    if (!is_head_request_)
        os::send_all(connection_, body);
}

void StaticFileRequestHandler::log_request(int code) {
    log_message("\"%s\" %s %s", {log_text(request_line_), std::to_string(code), "-"});
}

void StaticFileRequestHandler::log_error(int code, std::string_view reason) {
    log_message("code %s, message %s", {std::to_string(code), log_text(reason)});
}

} // namespace scripts
