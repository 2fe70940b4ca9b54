// Answers one GET for the browser tests, CGI style, through the listing page's renderer: a folder
// as its listing, a file as it is, anything else as an error page; each answer with its own nonce
// and Content-Security-Policy. tests/browser/preview_server.py runs it once per request.
//
//   listing_page_preview <served folder> <request target> <Host header>
//
// Writes "Status: <code>", the headers and a blank line, then the body, to standard output.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "scripts/http/listing_page.h"
#include "scripts/http/page_security.h"
#include "scripts/http/paths.h"
#include "scripts/http/qr_code.h"
#include "scripts/http/response.h"
#include "scripts/http/text_charset.h"

namespace fs = std::filesystem;

namespace {

// Converts through the system clock, so the seconds count from the Unix epoch whatever epoch the
// file clock uses.
std::int64_t unix_seconds(fs::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

// Writes a CGI "Status:" header rather than an HTTP status line. The policy header goes out only
// with a nonce, so files are sent without one.
void answer(int code, std::string_view type, const std::string& body, std::string_view nonce = {}) {
    std::cout << "Status: " << code << "\r\nContent-Type: " << scripts::content_type_with_charset(type)
              << "\r\n";
    if (!nonce.empty())
        std::cout << "Content-Security-Policy: " << scripts::content_security_policy(nonce) << "\r\n";
    std::cout << "Content-Length: " << body.size() << "\r\n\r\n" << body;
}

// Each error page gets its own nonce, matching the policy sent with it.
void answer_error(int code, std::string_view detail, const std::string& served_name) {
    const std::string nonce = scripts::make_nonce();
    answer(code, "text/html", scripts::styled_error_page(code, detail, served_name, nonce), nonce);
}

} // namespace

// Returns 2 only for wrong arguments. Every answered request exits 0, even an error, because its
// code travels in the Status header.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: listing_page_preview <served folder> <request target> <Host header>\n";
        return 2;
    }
    const fs::path root = fs::canonical(argv[1]);
    const std::string served_name = root.filename().string();
    const std::string_view target = argv[2];
    const scripts::UrlPath url = scripts::parse_url_path(target);
    // Malformed paths get 400, and any other result that is not ok gets 404.
    if (url.result == scripts::UrlPathResult::malformed) {
        answer_error(400, "Bad request path", served_name);
        return 0;
    }
    if (url.result != scripts::UrlPathResult::ok) {
        answer_error(404, "File not found", served_name);
        return 0;
    }
    fs::path path = root;
    for (const auto& component : url.components)
        path /= component;
    std::error_code error;
    // The link itself is examined, not its target. A symbolic link is neither a regular file nor a
    // directory, so it gets 403.
    const auto status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) {
        answer_error(404, "File not found", served_name);
        return 0;
    }
    if (fs::is_regular_file(status)) {
        std::ifstream file(path, std::ios::binary);
        const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // A regular file always has at least one component, because with none the path is the root
        // folder, so back() has an element.
        answer(200, scripts::content_type_for(url.components.back()), body);
        return 0;
    }
    if (!fs::is_directory(status)) {
        answer_error(403, "Not a regular file", served_name);
        return 0;
    }

    // A folder asked for without its trailing slash is redirected to the slash form, with the
    // query kept, so that relative entry links resolve inside it. The root has no components and
    // is never redirected.
    if (!url.ends_with_slash && !url.components.empty()) {
        const std::string location =
            scripts::url_path_of(url.components, true) + (url.query.empty() ? "" : "?" + url.query);
        std::cout << "Status: 301\r\nLocation: " << location << "\r\nContent-Length: 0\r\n\r\n";
        return 0;
    }
    std::vector<scripts::ListingEntry> entries;
    for (const auto& item : fs::directory_iterator(path)) {
        const bool is_folder = item.is_directory();
        entries.push_back({item.path().filename().string(), is_folder, is_folder ? 0 : item.file_size(),
                           unix_seconds(item.last_write_time())});
    }
    const std::string nonce = scripts::make_nonce();
    const scripts::ListingSort sort = scripts::parse_listing_sort(url.query);
    // The page address carries the current sort. It is empty when page_url gives no value for this
    // Host header.
    const std::string page_url = scripts::page_url(argv[3], scripts::url_path_of(url.components, true) +
                                                                scripts::listing_sort_query(sort))
                                     .value_or("");
    const scripts::ListingContext context{served_name, url.components, sort, nonce, page_url};
    answer(200, "text/html", scripts::full_listing_page(context, std::move(entries)), nonce);
    return 0;
}
