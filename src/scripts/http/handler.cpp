// The static-file request handler: one request per connection, answered from below the served
// folder, which the server opened once.
#include "scripts/http/handler.h"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "scripts/http/conditional.h"
#include "scripts/http/dates.h"
#include "scripts/http/folder_zip.h"
#include "scripts/http/listing.h"
#include "scripts/http/listing_page.h"
#include "scripts/http/page_security.h"
#include "scripts/http/paths.h"
#include "scripts/http/qr_code.h"
#include "scripts/http/response.h"
#include "scripts/http/text_charset.h"
#include "scripts/os/system.h"

namespace scripts {

namespace {

constexpr std::string_view html_type = "text/html; charset=utf-8";
constexpr std::size_t receive_chunk_bytes = 4096;
// Files up to this size are sent with their head in one call.
constexpr std::uint64_t small_file_bytes = 16 * 1024;

enum class HeadOutcome { complete, failed, timed_out, closed_early, gone };

// Reads until the head is complete or fails, within the total deadline of the settings; each
// byte that arrives is handed to `reader` once.
HeadOutcome read_request_head(const os::Socket& connection, const HttpSettings& settings,
                              RequestHeadReader& reader) {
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

// The name a path ends in: "/home/ann/Shared" gives "Shared", "C:/" gives "C:", "/" nothing.
std::string last_component_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Turns for building listings, shared by every server of the process: reading and sorting a large
// folder costs memory and time, so only a few are built at once. Made once and never destroyed:
// connection threads may still use it while the process exits.
class ListingTurns {
  public:
    static ListingTurns& instance() {
        static ListingTurns* const turns = new ListingTurns;
        return *turns;
    }

    // Waits at most `wait` until fewer than `limit` turns are taken, and takes one.
    bool take(std::size_t limit, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!free_.wait_for(lock, wait, [&] { return taken_ < limit; }))
            return false;
        ++taken_;
        return true;
    }

    void give_back() {
        {
            std::lock_guard lock(mutex_);
            --taken_;
        }
        // Every waiter, as each may have a limit of its own.
        free_.notify_all();
    }

  private:
    ListingTurns() = default;

    std::mutex mutex_; // guards taken_
    std::condition_variable free_;
    std::size_t taken_ = 0;
};

// Holds one turn for as long as it lives.
class ListingTurn {
  public:
    explicit ListingTurn(const HttpSettings& settings)
        : is_taken_(
              ListingTurns::instance().take(settings.max_listings_at_once, settings.listing_turn_wait)) {}
    ~ListingTurn() { release(); }
    ListingTurn(const ListingTurn&) = delete;
    ListingTurn& operator=(const ListingTurn&) = delete;

    bool is_taken() const { return is_taken_; }
    void release() {
        if (is_taken_)
            ListingTurns::instance().give_back();
        is_taken_ = false;
    }

  private:
    bool is_taken_;
};

// Listings being sent, shared by the requests for one folder in one state: many clients asking for
// a large folder at once cost one listing, not one each. A listing is shared only while some
// request still holds it and for a short time after it was read, so a shared one is never more
// than that out of date. Made once and never destroyed: connection threads may still use it while
// the process exits.
class SharedListings {
  public:
    static SharedListings& instance() {
        static SharedListings* const listings = new SharedListings;
        return *listings;
    }

    std::shared_ptr<const FolderListing> find(const std::string& key) {
        std::lock_guard lock(mutex_);
        const auto found = listings_.find(key);
        if (found == listings_.end() || std::chrono::steady_clock::now() - found->second.read_at > fresh_time)
            return nullptr;
        return found->second.listing.lock();
    }

    void keep(const std::string& key, const std::shared_ptr<const FolderListing>& listing) {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(listings_, [&](const auto& item) {
            return item.second.listing.expired() || now - item.second.read_at > fresh_time;
        });
        listings_[key] = {listing, now};
    }

  private:
    static constexpr auto fresh_time = std::chrono::seconds(2);
    struct Kept {
        std::weak_ptr<const FolderListing> listing;
        std::chrono::steady_clock::time_point read_at;
    };
    std::mutex mutex_; // guards listings_
    std::map<std::string, Kept> listings_;
};

// The key of a folder's listing: where it was asked for, which folder that was, when it last
// changed (an entry added, removed or renamed) and the order it is in.
std::string listing_key(const std::vector<std::string>& components, const os::FileStatus& folder,
                        ListingSort sort) {
    std::string key = std::to_string(folder.file_id) + "." + std::to_string(folder.modified_unix_s) + "." +
                      std::to_string(folder.modified_ns);
    for (const auto& component : components) {
        key += '/';
        key += component;
    }
    return key + sort_query(sort);
}

// How many entries are read between two looks at whether the client is still there.
constexpr std::size_t entries_between_checks = 1024;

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
      root_(std::move(root)), served_folder_name_(last_component_of(root_->real_path())),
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
    RequestHeadReader reader(settings_);
    const HeadOutcome outcome = read_request_head(connection_, settings_, reader);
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
    if (head.method != "GET" && head.method != "HEAD")
        return send_error(501, "Unsupported method ('" + head.method + "')");
    is_head_request_ = head.method == "HEAD";

    const UrlPath url = parse_url_path(head.target);
    if (url.result == UrlPathResult::malformed)
        return send_error(400, "Bad request path");
    if (url.result == UrlPathResult::refused)
        return send_error(404, "File not found");

    const os::Opened opened = os::open_below(*root_, url.components);
    const bool is_folder = opened.kind == os::OpenedKind::folder;
    if (opened.kind == os::OpenedKind::file && url.ends_with_slash) // "/name.txt/": no such folder
        return send_error(404, "File not found");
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
    case os::OpenedKind::file:
        return send_file(opened, !opened.linked_name.empty() ? std::string_view(opened.linked_name)
                                 : url.components.empty()    ? std::string_view()
                                                             : std::string_view(url.components.back()));
    case os::OpenedKind::folder:
        return answer_folder(opened.folder, opened.status, url);
    default:
        return send_open_failure(opened);
    }
}

void StaticFileRequestHandler::send_open_failure(const os::Opened& opened) {
    switch (opened.kind) {
    case os::OpenedKind::forbidden:
        return send_error(403, "Permission denied");
    case os::OpenedKind::other:
        return send_error(403, "Not a regular file");
    case os::OpenedKind::out_of_resources:
        // The file may well be there: never let a browser or crawler record it as missing.
        return send_error(503, "Out of resources (" + os::describe_os_error(opened.error_number) + ")",
                          {{"Retry-After", "5"}});
    default:
        // A served folder that has gone away is the server's trouble, not the client's.
        if (os::is_removed(*root_))
            return send_error(500, "The served folder is not available");
        return send_error(404, "File not found");
    }
}

void StaticFileRequestHandler::answer_folder(const os::Folder& folder, const os::FileStatus& status,
                                             const UrlPath& url) {
    // A folder with a query is still the folder: answers that the query chooses (another order, the
    // folder as one download) go here, before the index page and the listing.
    if (is_zip_download(url.query)) {
        // HEAD gets the same head without a walk of the tree.
        const std::string name = zip_folder_name_of(*root_, url.components);
        if (is_head_request_) {
            send_head(200, zip_download_headers(name));
            return;
        }
        ZipAllowance memory(settings_.max_archive_memory_bytes, settings_.archive_memory_wait);
        if (writer_.is_client_gone())
            return;
        if (!memory.is_granted())
            return send_error(503, "Too many archives at once, try again later", {{"Retry-After", "5"}});
        if (!send_head(200, zip_download_headers(name)))
            return;
        const ZipSendResult sent =
            send_folder_zip({*root_, folder, status, url.components, name, memory}, writer_,
                            [this](std::string_view line) { log_message("%s", {std::string(line)}); });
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
            return send_open_failure(index);
    }
    send_listing(folder, status, url);
}

void StaticFileRequestHandler::send_listing(const os::Folder& folder, const os::FileStatus& status,
                                            const UrlPath& url) {
    const ListingSort sort = parse_listing_sort(url.query);
    const std::string nonce = make_nonce();
    // The QR code's address: the Host the browser used, when it reads as a host.
    const std::string* host = request_.header("Host");
    const std::string address =
        host == nullptr
            ? std::string()
            : page_url(*host, url_path_of(url.components, true) + listing_sort_query(sort)).value_or("");
    const ListingContext context{served_folder_name_, url.components, sort, nonce, address};
    // The length is not known before the page is written: the answer ends when the connection
    // closes, which HTTP/1.0 allows. A listing changes with every file added or removed: the
    // browser asks again each time. The head and the page's own head leave first, unheld, so that
    // a client that has gone shows itself (the system answers our bytes with a reset) before its
    // listing is built, and the browser can lay out the page meanwhile.
    if (!send_head(200,
                   {{"Content-Type", std::string(html_type)},
                    {"Cache-Control", "no-cache"},
                    {"Content-Security-Policy", content_security_policy(nonce)}},
                   !is_head_request_) ||
        is_head_request_ || !writer_.write(listing_head(context)))
        return;
    const auto listing = listing_of(folder, status, url.components, sort);
    if (listing)
        write_listing_rows(context, *listing, [&](std::string_view piece) { return writer_.write(piece); });
}

std::shared_ptr<const FolderListing>
StaticFileRequestHandler::listing_of(const os::Folder& folder, const os::FileStatus& status,
                                     const std::vector<std::string>& components, ListingSort sort) {
    const std::string key = listing_key(components, status, sort);
    auto& shared = SharedListings::instance();
    if (auto listing = shared.find(key))
        return listing;
    ListingTurn turn(settings_);
    if (writer_.is_client_gone())
        return nullptr;
    if (!turn.is_taken()) {
        cut_off("no turn to read the folder within " + std::to_string(settings_.listing_turn_wait.count()) +
                " ms");
        return nullptr;
    }
    if (auto listing = shared.find(key)) // built by another request while this one waited
        return listing;
    auto built = std::make_shared<FolderListing>();
    int error_number = 0;
    const bool is_read = os::read_visible_entries(
        *root_, folder, components,
        [&](const os::VisibleEntry& entry) {
            built->add(entry.name, entry.is_folder, entry.size_bytes, entry.modified_unix_s);
            return built->size() % entries_between_checks != 0 || !writer_.is_client_gone();
        },
        error_number);
    if (writer_.has_failed())
        return nullptr;
    if (!is_read) {
        cut_off("the folder could not be read (" + os::describe_os_error(error_number) + ")");
        return nullptr;
    }
    sort_listing(*built, sort);
    shared.keep(key, built);
    return built;
}

void StaticFileRequestHandler::cut_off(std::string_view reason) {
    is_cut_off_ = true;
    log_message("answer cut off, message %s", {log_text(reason)});
}

void StaticFileRequestHandler::send_file(const os::Opened& opened, std::string_view name) {
    // The open file is what we send: its status, not the name's, which may have changed meanwhile.
    const os::FileStatus& status = opened.status;
    const std::uint64_t size = status.size_bytes;
    const std::time_t now = std::time(nullptr);
    const Validators validators = validators_of(status, now);
    // No Content-Encoding ever, also for .gz and .br: a browser would unpack the download. No-cache
    // lets a browser keep a copy but revalidate it, so a file just edited is never shown stale. A
    // date that cannot tell two edits of one second apart is not given as a validator.
    Headers headers;
    headers.reserve(8); // every header below, without a move on the way
    if (validators.is_date_usable)
        headers.emplace_back("Last-Modified", http_date(validators.modified_unix_s));
    headers.emplace_back("ETag", validators.entity_tag);
    headers.emplace_back("Cache-Control", "no-cache");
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
            send_head(code, headers, false, body);
            return;
        }
        // Shorter than measured, or unreadable: the path below meets that as it does for any size.
    }
    if (!send_head(code, headers, is_file_following))
        return;
    if (is_file_following)
        writer_.send_file(opened.file, offset, length);
}

void StaticFileRequestHandler::send_error(int code, std::string_view reason, Headers headers) {
    log_error(code, reason);
    send_styled_page(code, reason, std::move(headers));
}

void StaticFileRequestHandler::send_redirect(const std::string& location) {
    send_styled_page(301, "Moved to " + location, {{"Location", location}});
}

void StaticFileRequestHandler::send_styled_page(int code, std::string_view detail, Headers headers) {
    const std::string nonce = make_nonce();
    headers.emplace_back("Content-Security-Policy", content_security_policy(nonce));
    send_page(code, html_type, styled_error_page(code, detail, served_folder_name_, nonce),
              std::move(headers));
}

void StaticFileRequestHandler::send_page(int code, std::string_view content_type, std::string_view body,
                                         Headers headers) {
    headers.insert(headers.begin(), {{"Content-Type", std::string(content_type)},
                                     {"Content-Length", std::to_string(body.size())}});
    const bool is_body_following = !is_head_request_ && !body.empty();
    if (send_head(code, headers, is_body_following) && is_body_following)
        writer_.write(body);
}

bool StaticFileRequestHandler::send_head(int code, const Headers& headers, bool is_body_following,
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
    return writer_.write(head, is_body_following);
}

void StaticFileRequestHandler::log_request(int code) {
    log_message("\"%s\" %s %s", {log_text(request_line_), std::to_string(code), "-"});
}

void StaticFileRequestHandler::log_error(int code, std::string_view reason) {
    log_message("code %s, message %s", {std::to_string(code), log_text(reason)});
}

} // namespace scripts
