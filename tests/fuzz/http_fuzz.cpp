// libFuzzer target over request parsing, the check that a request is addressed to this computer,
// the opening of URL paths below the served folder, and the texts a request puts into our pages:
// nothing crashes, no public name is taken for this computer's, and nothing outside the folder or
// hidden is ever opened.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "scripts/ascii.h"
#include "scripts/http/pages/listing.h"
#include "scripts/http/pages/qr_code.h"
#include "scripts/http/protocol/conditional.h"
#include "scripts/http/protocol/dates.h"
#include "scripts/http/protocol/host_names.h"
#include "scripts/http/protocol/paths.h"
#include "scripts/http/protocol/request.h"
#include "scripts/http/protocol/response.h"
#include "scripts/ipv4.h"
#include "scripts/os/folder.h"

namespace {

namespace fs = std::filesystem;

void check(bool condition, const char* invariant) {
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", invariant);
        std::abort();
    }
}

// A served folder with a secret beside it, a sibling whose name extends the folder's, and links
// that lead out of the folder, within it, in circles and nowhere. Made once per fuzzing process.
struct Fixture {
    fs::path scratch;
    std::string root; // the served folder's real path
    scripts::os::Folder folder;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "porvane-fuzz-XXXXXX").string();
        check(mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made");
        scratch = pattern;
        const auto write = [&](const fs::path& relative, const std::string& content) {
            fs::create_directories((scratch / relative).parent_path());
            std::ofstream(scratch / relative) << content;
        };
        write("secret.txt", "SECRET");
        write("served-evil/loot.txt", "LOOT");
        write("served/top.txt", "TOP");
        write("served/sub/a.txt", "A");
        write("served/sub/deeper/b.txt", "B");
        write("served/index.html", "INDEX");
        const fs::path served = scratch / "served";
        fs::create_symlink("../secret.txt", served / "out_file");
        fs::create_symlink("../served-evil", served / "out_folder");
        fs::create_symlink("/", served / "out_root");
        fs::create_symlink(scratch / "secret.txt", served / "out_absolute");
        fs::create_symlink("sub/a.txt", served / "in_file");
        fs::create_symlink("sub", served / "in_folder");
        fs::create_symlink("..", served / "sub" / "up");
        fs::create_symlink("../..", served / "sub" / "up_twice");
        fs::create_symlink("loop", served / "loop");
        fs::create_symlink("missing", served / "dangling");
        fs::create_symlink(".hidden", served / "to_hidden");
        write("served/.hidden/h.txt", "HIDDEN");
        root = fs::canonical(served).string();
        check(!root.empty(), "the served folder resolves");
        folder = scripts::os::open_served_folder(root);
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
};

const Fixture& fixture() {
    static const Fixture made;
    return made;
}

// Whether `path` is the root or below it, by components, independently of is_within.
bool is_inside(const std::string& root, const std::string& path) {
    const fs::path relative = fs::path(path).lexically_relative(root);
    if (relative.empty())
        return false;
    for (const auto& part : relative)
        if (part == "..")
            return false;
    return true;
}

void check_url_path(std::string_view target) {
    const scripts::UrlPath url = scripts::parse_url_path(target);
    if (url.result == scripts::UrlPathResult::ok) {
        for (const auto& component : url.components) {
            check(!component.empty() && component != "." && component != "..", "no empty, . or .. component");
            check(component.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos,
                  "no separator or NUL in a component");
        }
        // The link built for these components reads back as the same components.
        const auto again = scripts::parse_url_path(scripts::url_path_of(url.components, url.ends_with_slash));
        check(again.result == scripts::UrlPathResult::ok && again.components == url.components,
              "links round-trip");
    } else {
        check(url.components.empty(), "a refused path has no components");
    }

    if (url.result != scripts::UrlPathResult::ok)
        return;
    const Fixture& served = fixture();
    const scripts::os::Opened opened = scripts::os::open_below(served.folder, url.components);
    const int handle = opened.kind == scripts::os::OpenedKind::file     ? opened.file.handle()
                       : opened.kind == scripts::os::OpenedKind::folder ? opened.folder.handle().handle()
                                                                        : -1;
    if (handle >= 0) {
        // What the handle holds, as the system names it.
        const std::string held = fs::read_symlink("/proc/self/fd/" + std::to_string(handle)).string();
        check(is_inside(served.root, held) || held == served.root, "never a handle outside the folder");
        const fs::path relative = fs::path(held).lexically_relative(served.root);
        for (const auto& part : relative)
            check(!part.string().starts_with('.') || part == ".", "never a hidden entry");
    }
}

void check_range(const std::string& header, std::uint64_t size) {
    const auto answer = scripts::parse_range(header, size);
    if (answer.kind == scripts::RangeKind::partial) {
        check(size > 0, "no part of an empty file");
        check(answer.length >= 1 && answer.first < size && answer.length <= size - answer.first,
              "a part lies inside the file");
    }
}

void check_texts(std::string_view bytes) {
    for (const char c : scripts::log_text(bytes))
        check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "no control character in a log text");
    const std::string escaped = scripts::html_escape(bytes);
    check(escaped.find_first_of("<>\"'") == std::string::npos, "nothing escapes the HTML");
    for (const char c : scripts::percent_encode(bytes))
        check((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  std::string_view("-._~%").find(c) != std::string_view::npos,
              "a link holds only unreserved characters and escapes");
    // Any query gives an order, and a Host header reaches a page only as a plain address.
    scripts::parse_listing_sort(bytes);
    if (const auto address = scripts::page_url(bytes, "/"))
        check(address->find_first_of("\"'<>` \\") == std::string::npos &&
                  scripts::is_valid_host_header(bytes),
              "a page address holds no markup");
    if (const auto date = scripts::parse_http_date(bytes); date && *date >= 0 && *date < 253402300800)
        check(scripts::parse_http_date(scripts::http_date(*date)) == date, "dates round-trip");
}

const std::vector<std::string> own_names = {"ann-laptop", "ann-laptop.corp.example"};

// A host taken for this computer's is, by another reading than is_this_computer's, an address, a
// name of one label, one of its own names, or a name in a domain that only a local network resolves.
void check_host(std::string_view host_header) {
    if (!scripts::is_this_computer(host_header, own_names))
        return;
    std::string host(host_header);
    if (host.starts_with('[')) {
        check(host.find(']') != std::string::npos, "an IPv6 host is bracketed");
        return;
    }
    host = scripts::ascii_lower(host.substr(0, host.find(':')));
    if (host.ends_with('.'))
        host.pop_back();
    check(!host.empty() &&
              host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") == std::string::npos,
          "a host of letters, digits, hyphens and dots");
    if (scripts::parse_ipv4_address(host) || host.find('.') == std::string::npos)
        return;
    const std::string last_label = host.substr(host.rfind('.') + 1);
    check(last_label == "localhost" || last_label == "local" || last_label == "lan" || last_label == "home" ||
              last_label == "internal" || last_label == "localdomain" || host.ends_with(".home.arpa") ||
              host == own_names[0] || host == own_names[1],
          "no public name is taken for this computer's");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    scripts::HttpSettings limits;
    limits.max_request_line_bytes = 1024;
    limits.max_header_bytes = 4096;
    limits.max_header_count = 24;

    const scripts::HeadParse parse = scripts::parse_request_head(bytes, limits);
    if (parse.status == scripts::HeadStatus::failed) {
        const int code = parse.error_code;
        check(code == 400 || code == 414 || code == 431 || code == 505, "a failed head has a client error");
    }
    if (parse.status == scripts::HeadStatus::complete) {
        const scripts::RequestHead& head = parse.head;
        check(head.request_line.find_first_of("\r\n") == std::string::npos, "one request line");
        check(head.headers.size() <= limits.max_header_count, "header count within the limit");
        // The head is read a piece at a time: no prefix of a good head may be refused.
        for (std::size_t cut = 0; cut < bytes.size(); cut += 1 + cut / 8)
            check(scripts::parse_request_head(bytes.substr(0, cut), limits).status !=
                      scripts::HeadStatus::failed,
                  "no prefix of a good head fails");
        check_url_path(head.target);
        const scripts::RequestHost host = scripts::request_host(head, own_names);
        if (host == scripts::RequestHost::this_computer) {
            if (const auto* named = head.header("Host"))
                check_host(*named);
            if (const auto authority = scripts::absolute_form_authority(head.target))
                check_host(*authority);
        }
        const scripts::Validators file{"\"a-1.0-7\"", 1'000'000};
        for (const std::uint64_t file_size : {0ULL, 1ULL, 10ULL, 5ULL << 30, ~0ULL}) {
            if (const auto* range = head.header("Range"))
                check_range(*range, file_size);
            const auto chosen = scripts::choose_range(head, file_size, file);
            check(chosen.kind != scripts::RangeKind::partial || chosen.first < file_size,
                  "If-Range stays inside");
        }
        scripts::is_not_modified(head, file, 2'000'000);
    }
    // The raw bytes as a target and as texts of every kind.
    check_url_path(bytes.substr(0, 4096));
    check_range(std::string(bytes.substr(0, 4096)), 10);
    check_texts(bytes.substr(0, 4096));
    check_host(bytes.substr(0, 300));
    return 0;
}
