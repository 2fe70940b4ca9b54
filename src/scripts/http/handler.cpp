// The static-file request handler: one request per connection, answered from below the served
// folder, which the server opened once.
#include "scripts/http/handler.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

#include "scripts/ascii.h"
#include "scripts/http/pages/folder_zip.h"
#include "scripts/http/pages/kind_glyphs.h"
#include "scripts/http/pages/listing.h"
#include "scripts/http/pages/listing_cache.h"
#include "scripts/http/pages/listing_page.h"
#include "scripts/http/pages/page_security.h"
#include "scripts/http/pages/phone_addresses.h"
#include "scripts/http/pages/picture_previews.h"
#include "scripts/http/pages/qr_code.h"
#include "scripts/http/protocol/conditional.h"
#include "scripts/http/protocol/dates.h"
#include "scripts/http/protocol/gzip_stream.h"
#include "scripts/http/protocol/host_names.h"
#include "scripts/http/protocol/paths.h"
#include "scripts/http/protocol/response.h"
#include "scripts/http/protocol/text_charset.h"
#include "scripts/os/system.h"

namespace scripts {

namespace {

constexpr std::string_view html_type = "text/html; charset=utf-8";
constexpr std::size_t receive_chunk_bytes = 4096;
// Of a host that is not this computer's, this much is shown on the refusal: a name has at most 253.
constexpr std::size_t max_named_host_bytes = 300;
// Files up to this size are sent with their head in one call.
constexpr std::uint64_t small_file_bytes = 16 * 1024;

enum class HeadOutcome { complete, failed, timed_out, closed_early, gone };

// Reads until the head is complete or fails, within the total deadline of the settings; each
// byte that arrives is handed to `reader` once. `is_all_that_came` tells whether the last receive
// emptied the socket with the head's end: nothing beyond the head was waiting then.
HeadOutcome read_request_head(const os::Socket& connection, const HttpSettings& settings,
                              RequestHeadReader& reader, bool& is_all_that_came) {
    // On the heap: connection threads have small stacks.
    const auto chunk = std::make_unique<char[]>(receive_chunk_bytes);
    const auto deadline = std::chrono::steady_clock::now() + settings.request_head_deadline;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const auto got = left.count() > 0
                             ? os::receive_some(connection, chunk.get(), receive_chunk_bytes, left)
                             : os::receive_timed_out;
        if (got == os::receive_timed_out)
            return HeadOutcome::timed_out;
        if (got == os::receive_failed || (got == 0 && !reader.has_bytes()))
            return HeadOutcome::gone;
        if (got == 0)
            return HeadOutcome::closed_early;
        switch (reader.add(std::string_view(chunk.get(), static_cast<std::size_t>(got)))) {
        case HeadStatus::complete:
            // A receive takes all that has arrived, up to its size.
            is_all_that_came =
                static_cast<std::size_t>(got) < receive_chunk_bytes && reader.bytes_beyond_head() == 0;
            return HeadOutcome::complete;
        case HeadStatus::failed:
            return HeadOutcome::failed;
        case HeadStatus::incomplete:
            break;
        }
    }
}

// A query string fit for a header: anything but visible ASCII is percent-encoded.
std::string header_safe(std::string_view query) {
    std::string safe;
    for (const char c : query) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F)
            safe += c;
        else
            append_percent_escape(safe, byte);
    }
    return safe;
}

} // namespace

void append_filled_format(std::string& text, std::string_view format, const std::vector<std::string>& args) {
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
}

std::string fill_format(std::string_view format, const std::vector<std::string>& args) {
    std::string text;
    append_filled_format(text, format, args);
    return text;
}

StaticFileRequestHandler::StaticFileRequestHandler(os::Socket connection, std::string client_address,
                                                   const HttpSettings& settings,
                                                   std::shared_ptr<const os::Folder> root)
    : connection_(std::move(connection)), client_address_(std::move(client_address)), settings_(settings),
      root_(std::move(root)), served_folder_name_(root_->name()),
      writer_(connection_, os::SendLimits{settings.send_timeout, settings.min_send_bytes_per_timeout}) {}

StaticFileRequestHandler::~StaticFileRequestHandler() = default;

std::string StaticFileRequestHandler::log_date_time_string() const {
    // Once per second on each thread: the system's conversion to local time takes a lock that
    // every connection thread would meet on every line.
    // Plain characters, which need nothing done at the thread's end.
    thread_local std::time_t second = 0; // never now, so the first line fills the text
    thread_local std::array<char, 32> text{};
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        const std::string fresh = log_date_time_text(os::local_time(now));
        text[fresh.copy(text.data(), text.size() - 1)] = '\0';
        second = now;
    }
    return text.data();
}

void StaticFileRequestHandler::log_message(std::string_view format, const std::vector<std::string>& args) {
    const std::string line = fill_format(
        "%s - - [%s] %s\n", {address_string(), log_date_time_string(), fill_format(format, args)});
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void StaticFileRequestHandler::handle() {
    // Where a flavour waits inside its calls (Windows), these limit every receive and send; on
    // Linux every wait is a poll with its own limit.
    os::set_timeouts(connection_, settings_.request_head_deadline, settings_.send_timeout);
    try {
        answer();
    } catch (...) {
        // Out of memory or the like: answered if nothing has been sent yet, else cut off.
        try {
            if (!is_head_sent_ && has_client_spoken_)
                send_error(500, "Internal error");
            else if (is_head_sent_)
                cut_off("internal error");
        } catch (...) {
            is_cut_off_ = is_head_sent_;
        }
    }
    // Gone, too slow to take our answer, or an answer that cannot be finished: whatever the
    // system still holds for the client goes too, and a client still there sees an error rather
    // than an end.
    if (writer_.has_failed() || is_cut_off_) {
        os::reset_connection(connection_);
        return;
    }
    // Said nothing: nobody to tell anything.
    if (!has_client_spoken_) {
        connection_.close();
        return;
    }
    // A client that sent its whole request and nothing more gets a plain close, at once: the
    // system still delivers the queued answer. Bytes left unread would instead make it reset the
    // connection, which can destroy the answer before the client has read it: those are drained.
    // No look for them when nothing came beyond the head by the time it was read and the answer
    // went out in one call right after: it would cover only those microseconds.
    if (is_request_read_whole_) {
        char probe[1];
        if ((is_request_all_that_came_ && is_answered_at_once_) ||
            os::receive_some(connection_, probe, sizeof probe, std::chrono::milliseconds(0)) <= 0) {
            connection_.close();
            return;
        }
    }
    os::close_gracefully(connection_, settings_.linger, settings_.linger_max_bytes);
}

void StaticFileRequestHandler::answer() {
    RequestHeadReader reader(settings_);
    const HeadOutcome outcome = read_request_head(connection_, settings_, reader, is_request_all_that_came_);
    has_client_spoken_ = reader.has_bytes();
    request_line_ = reader.request_line_so_far();
    switch (outcome) {
    case HeadOutcome::gone: // nothing arrived, or the connection broke: nobody to answer
        return;
    case HeadOutcome::timed_out:
        // A connection that never said a word is a browser's spare one, not an error.
        if (!has_client_spoken_)
            return;
        return send_error(408, "Request timed out");
    case HeadOutcome::closed_early:
        return send_error(400, "Incomplete request");
    case HeadOutcome::failed:
        return send_error(reader.parse().error_code, reader.parse().error_reason);
    case HeadOutcome::complete:
        break;
    }
    request_ = std::move(reader.parse().head);
    const RequestHead& head = request_;
    const std::string* body_length = head.header("Content-Length");
    is_request_read_whole_ =
        head.header("Transfer-Encoding") == nullptr && (body_length == nullptr || *body_length == "0");
    is_gzip_accepted_ = accepts_gzip(head.header("Accept-Encoding"));
    switch (request_host(head, this_computer_names())) {
    case RequestHost::this_computer:
        break;
    case RequestHost::ambiguous:
        // Nothing of the folder goes out, not even its name, to a request that may be for another.
        log_error(400, "More than one Host header");
        return send_styled_page(400, "More than one Host header", {}, false);
    case RequestHost::elsewhere: {
        const std::string* host = head.header("Host");
        const std::string named =
            host != nullptr ? *host : std::string(*absolute_form_authority(head.target));
        log_error(421, "Not an address of this computer (" + named + ")");
        // Cut like a logged request: the name is the client's own text.
        return send_styled_page(421, "The request named " + log_text(named, max_named_host_bytes) + ".", {},
                                false);
    }
    }
    if (head.method != "GET" && head.method != "HEAD")
        return send_error(501, "Unsupported method ('" + head.method + "')");
    is_head_request_ = head.method == "HEAD";

    const UrlPath url = parse_url_path(head.target);
    if (url.result == UrlPathResult::malformed)
        return send_error(400, "Bad request path");
    if (url.result == UrlPathResult::refused)
        return send_error(404, "File not found");
    // Checked first: a deleted folder may still open through the handle we hold, and would list
    // as empty or download as an empty archive.
    if (os::is_removed(*root_))
        return send_folder_gone();

    const os::Opened opened = os::open_below(*root_, url.components);
    const bool is_folder = opened.kind == os::OpenedKind::folder;
    if (opened.kind == os::OpenedKind::file && url.ends_with_slash) // "/name.txt/": no such folder
        return send_not_found(url.components);
    if ((opened.kind == os::OpenedKind::file || is_folder) &&
        (!url.is_canonical || (is_folder && !url.ends_with_slash))) {
        // Relative links only work from the canonical form. Built from the decoded components, so
        // it starts with exactly one "/" and never names another host; the query string is kept,
        // re-encoded.
        std::string location = url_path_of(url.components, is_folder);
        if (!url.query.empty())
            location += "?" + header_safe(url.query);
        return send_redirect(location);
    }
    switch (opened.kind) {
    case os::OpenedKind::file: {
        // A link's type is its target's.
        const std::string_view name = !opened.linked_name.empty() ? std::string_view(opened.linked_name)
                                      : url.components.empty()    ? std::string_view()
                                                                  : std::string_view(url.components.back());
        if (const std::optional<PreviewSize> preview = parse_preview_query(url.query))
            return send_preview(opened, name, *preview);
        return send_file(opened, name);
    }
    case os::OpenedKind::folder:
        return answer_folder(opened.folder, opened.status, url);
    default:
        return send_open_failure(opened, url.components);
    }
}

void StaticFileRequestHandler::send_open_failure(const os::Opened& opened,
                                                 const std::vector<std::string>& components) {
    switch (opened.kind) {
    case os::OpenedKind::forbidden:
        return send_error(403, "Permission denied");
    case os::OpenedKind::other:
        return send_error(403, "Not a regular file");
    case os::OpenedKind::out_of_resources:
        return send_out_of_resources(opened.error_number);
    default:
        // The served folder may have gone since the look before the open.
        if (os::is_removed(*root_))
            return send_folder_gone();
        return send_not_found(components);
    }
}

void StaticFileRequestHandler::send_out_of_resources(int error_number) {
    // What was asked for may well be there: never let a browser or crawler record it as missing.
    send_error(503, "Out of resources (" + os::describe_os_error(error_number) + ")", {{"Retry-After", "5"}});
}

void StaticFileRequestHandler::send_not_found(const std::vector<std::string>& components) {
    // Down from the root until a folder is missing: a hostile path of many names costs one open.
    // Deep enough for any real tree; a path deeper than that links to the folder at this depth.
    constexpr std::size_t max_levels_looked_at = 64;
    std::optional<NearestFolder> nearest;
    std::vector<std::string> above;
    for (std::size_t level = 0; level + 1 < components.size() && level < max_levels_looked_at; ++level) {
        above.push_back(components[level]);
        if (os::open_below(*root_, above).kind != os::OpenedKind::folder)
            break;
        nearest = NearestFolder{url_path_of(above, true), above.back()};
    }
    log_error(404, "File not found");
    send_styled_page(404, "File not found", {}, true, nearest);
}

void StaticFileRequestHandler::send_folder_gone() {
    constexpr std::string_view reason = "The shared folder is no longer there";
    log_error(410, reason);
    // No link to the root, which is gone too.
    send_styled_page(410, reason, {}, false);
}

void StaticFileRequestHandler::answer_folder(const os::Folder& folder, const os::FileStatus& status,
                                             const UrlPath& url) {
    // A folder with a query is still the folder: answers that the query chooses (another order, the
    // folder as one download) go here, before the index page and the listing.
    if (is_zip_download(url.query)) {
        const std::string name = zip_folder_name_of(*root_, url.components);
        // HEAD walks the tree as GET does, to give the same length, and is bounded the same way.
        ZipAllowance memory(settings_.max_archive_memory_bytes, settings_.archive_memory_wait,
                            [this] { return writer_.is_client_gone(); });
        if (writer_.is_client_gone())
            return;
        if (!memory.is_granted())
            return send_error(503, "Too many archives at once, try again later", {{"Retry-After", "5"}});
        FolderZip zip({*root_, folder, status, url.components, name, memory}, writer_,
                      [this](std::string_view line) { log_message("%s", {std::string(line)}); });
        switch (zip.plan(settings_.archive_length_walk_time)) {
        case ZipPlanOutcome::client_gone:
            return;
        case ZipPlanOutcome::short_of_resources:
            return send_out_of_resources(zip.error_number());
        case ZipPlanOutcome::planned:
        case ZipPlanOutcome::length_unknown:
            break;
        }
        if (!send_head(200, zip_download_headers(name, zip.length_bytes())) || is_head_request_)
            return;
        const ZipSendResult sent = zip.send();
        if (!sent.cut_reason.empty())
            cut_off(sent.cut_reason);
        return;
    }
    auto index_components = url.components;
    index_components.emplace_back();
    for (const char* index_name : {"index.html", "index.htm"}) {
        index_components.back() = index_name;
        const os::Opened index = os::open_below(*root_, index_components);
        if (index.kind == os::OpenedKind::file)
            return send_file(index, index_name);
        if (index.kind == os::OpenedKind::out_of_resources)
            return send_open_failure(index, index_components);
    }
    send_listing(folder, status, url);
}

void StaticFileRequestHandler::send_listing(const os::Folder& folder, const os::FileStatus& status,
                                            const UrlPath& url) {
    const ListingSort sort = parse_listing_sort(url.query);
    const ListingView view = parse_listing_view(url.query);
    const std::string nonce = make_nonce();
    // The QR code's address: the Host the browser used, when it reads as a host.
    const std::string* host = request_.header("Host");
    const std::string path_and_query = url_path_of(url.components, true) + listing_query(sort, view);
    const std::string address =
        host == nullptr ? std::string() : page_url(*host, path_and_query).value_or("");
    // A phone cannot open this computer's loopback: offer its network addresses instead.
    const bool is_loopback = !address.empty() && is_loopback_host(*host);
    const std::vector<std::string> network_urls =
        is_loopback ? page_urls_through(network_ipv4_addresses(), *host, path_and_query)
                    : std::vector<std::string>();
    const ListingContext context{served_folder_name_, url.components, sort, nonce, address,
                                 is_loopback,         network_urls,   view};
    // The length is not known before the page is written: the answer ends when the connection
    // closes, which HTTP/1.0 allows. A listing changes with every file added or removed: the
    // browser asks again each time. The head and the page's own head leave first, unheld, so that
    // a client that has gone shows itself (the system answers our bytes with a reset) before its
    // listing is built, and the browser can lay out the page meanwhile.
    Headers headers = {{"Content-Type", std::string(html_type)},
                       {"Cache-Control", "no-cache"},
                       {"Content-Security-Policy", content_security_policy(nonce)},
                       {"Vary", "Accept-Encoding"}};
    if (is_gzip_accepted_)
        headers.emplace_back("Content-Encoding", "gzip");
    if (!send_head(200, headers, !is_head_request_) || is_head_request_)
        return;
    // Compressed, the page's head is flushed, so that it still leaves before the folder is read,
    // and an unfinished listing leaves its stream without an end, as well as being reset.
    std::optional<GzipWriter> gzip;
    if (is_gzip_accepted_)
        gzip.emplace([this](std::string_view bytes) { return writer_.write(bytes); });
    const auto write = [&](std::string_view piece, bool is_flushed = false) {
        return gzip ? gzip->write(piece, is_flushed) : writer_.write(piece);
    };
    if (!write(listing_head(context), true))
        return;
    const ListingResult listed = listing_of({*root_, folder, status, url.components}, sort, settings_,
                                            [this] { return writer_.is_client_gone(); });
    switch (listed.outcome) {
    case ListingOutcome::ready:
        if (write_listing_rows(context, *listed.listing,
                               [&](std::string_view piece) { return write(piece); }) &&
            gzip)
            gzip->finish();
        return;
    case ListingOutcome::gone:
        return;
    case ListingOutcome::no_turn:
        return cut_off("no turn to read the folder within " +
                       std::to_string(settings_.listing_turn_wait.count()) + " ms");
    case ListingOutcome::unreadable:
        return cut_off("the folder could not be read (" + os::describe_os_error(listed.error_number) + ")");
    }
}

void StaticFileRequestHandler::cut_off(std::string_view reason) {
    is_cut_off_ = true;
    log_message("answer cut off, message %s", {log_text(reason)});
}

StaticFileRequestHandler::Headers
StaticFileRequestHandler::revalidation_headers(const Validators& validators) {
    Headers headers;
    headers.reserve(8); // these and what a file's answer adds, without a move on the way
    if (validators.is_date_usable)
        headers.emplace_back("Last-Modified", http_date(validators.modified_unix_s));
    headers.emplace_back("ETag", validators.entity_tag);
    headers.emplace_back("Cache-Control", "no-cache");
    return headers;
}

void StaticFileRequestHandler::send_file(const os::Opened& opened, std::string_view name) {
    // The open file is what we send: its status, not the name's, which may have changed meanwhile.
    const os::FileStatus& status = opened.status;
    const std::uint64_t size = status.size_bytes;
    const std::time_t now = std::time(nullptr);
    const Validators validators = validators_of(status, now);
    // No Content-Encoding ever, also for .gz and .br: a browser would unpack the download.
    Headers headers = revalidation_headers(validators);
    headers.emplace_back("Accept-Ranges", "bytes");
    if (is_not_modified(request_, validators, now)) {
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
    headers.insert(headers.begin(), {{"Content-Type", content_type_with_charset(content_type_for(name))},
                                     {"Content-Length", std::to_string(length)}});
    const bool is_file_following = !is_head_request_ && length > 0;
    if (is_file_following && length <= small_file_bytes) {
        // Read here and sent with the head in one call: cheaper than a second call that moves a
        // few bytes from the disk.
        std::string body(static_cast<std::size_t>(length), '\0');
        int error_number = 0;
        if (os::read_at(opened.file, offset, body.data(), body.size(), error_number) ==
            static_cast<std::ptrdiff_t>(body.size())) {
            // Held back for the close that follows at once, so that the answer and the end of
            // the connection leave in one packet: one wake-up less on both sides.
            is_answered_at_once_ = send_head(code, headers, true, body);
            return;
        }
        // Shorter than measured, or unreadable: the path below meets that as it does for any size.
    }
    if (!send_head(code, headers, is_file_following))
        return;
    if (is_file_following)
        writer_.send_file(opened.file, offset, length);
}

void StaticFileRequestHandler::send_preview(const os::Opened& opened, std::string_view name,
                                            PreviewSize size) {
    if (!is_picture_name(name))
        return send_preview_glyph(name, "not a picture");
    const std::time_t now = std::time(nullptr);
    Validators validators = validators_of(opened.status, now);
    validators.entity_tag = preview_entity_tag(validators.entity_tag, size);
    Headers headers = revalidation_headers(validators);
    if (is_not_modified(request_, validators, now)) {
        send_head(304, headers);
        return;
    }
    pictures::Preview preview;
    {
        DecodeTurn turn(settings_, [this] { return writer_.is_client_gone(); });
        switch (turn.outcome()) {
        case DecodeTurnOutcome::client_gone:
            return;
        case DecodeTurnOutcome::queue_full:
        case DecodeTurnOutcome::timed_out:
            return send_error(503, "Too many previews at once, try again later", {{"Retry-After", "5"}});
        case DecodeTurnOutcome::granted:
            break;
        }
        preview = preview_of_file(opened.file, opened.status.size_bytes, size, settings_.preview_limits);
    }
    if (preview.outcome != pictures::PreviewOutcome::made)
        return send_preview_glyph(name, preview.reason);
    send_page(200, "image/jpeg", preview.jpeg, std::move(headers));
}

void StaticFileRequestHandler::send_preview_glyph(std::string_view name, std::string_view reason) {
    log_message("no preview of %s: %s", {log_text(name), log_text(reason)});
    // No validator: a file that could not be decoded this time (too slow under load, or being
    // written) is tried again at the next look.
    send_page(200, "image/svg+xml", kind_glyph_svg(entry_kind(name, false)),
              {{"Cache-Control", "no-cache"},
               {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"}});
}

void StaticFileRequestHandler::send_error(int code, std::string_view reason, Headers headers) {
    log_error(code, reason);
    send_styled_page(code, reason, std::move(headers));
}

void StaticFileRequestHandler::send_redirect(const std::string& location) {
    send_styled_page(301, "Moved to " + location, {{"Location", location}});
}

void StaticFileRequestHandler::send_styled_page(int code, std::string_view detail, Headers headers,
                                                bool is_folder_named,
                                                const std::optional<NearestFolder>& nearest) {
    const std::string nonce = make_nonce();
    headers.emplace_back("Content-Security-Policy", content_security_policy(nonce));
    headers.emplace_back("Vary", "Accept-Encoding");
    std::string page = styled_error_page(
        code, detail, is_folder_named ? std::optional<std::string_view>(served_folder_name_) : std::nullopt,
        nonce, nearest);
    if (is_gzip_accepted_) {
        page = gzip_compressed(page);
        headers.emplace_back("Content-Encoding", "gzip");
    }
    send_page(code, html_type, page, std::move(headers));
}

void StaticFileRequestHandler::send_page(int code, std::string_view content_type, std::string_view body,
                                         Headers headers) {
    headers.insert(headers.begin(), {{"Content-Type", std::string(content_type)},
                                     {"Content-Length", std::to_string(body.size())}});
    const bool is_body_following = !is_head_request_ && !body.empty();
    if (send_head(code, headers, is_body_following) && is_body_following)
        writer_.write(body);
}

bool StaticFileRequestHandler::send_head(int code, const Headers& headers, bool is_more_following,
                                         std::string_view body) {
    log_request(code);
    is_head_sent_ = true;
    std::string head;
    head.reserve(512 + body.size());
    head += "HTTP/1.0 ";
    head += std::to_string(code);
    head += ' ';
    head += reason_phrase(code);
    head += "\r\nServer: Porvane\r\nDate: ";
    head += http_date(std::time(nullptr));
    head += "\r\n";
    for (const auto& [name, value] : headers) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    // The browser must not guess another type than the one we name.
    head += "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    head += body;
    return writer_.write(head, is_more_following);
}

void StaticFileRequestHandler::log_request(int code) {
    log_message("\"%s\" %s %s", {log_text(request_line_), std::to_string(code), "-"});
}

void StaticFileRequestHandler::log_error(int code, std::string_view reason) {
    log_message("code %s, message %s", {std::to_string(code), log_text(reason)});
}

} // namespace scripts
