// libFuzzer target over request parsing and the mapping of URL paths to files: nothing crashes,
// and no path ever leads outside the served folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include "scripts/http/conditional.h"
#include "scripts/http/dates.h"
#include "scripts/http/paths.h"
#include "scripts/http/request.h"
#include "scripts/http/response.h"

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
        root = scripts::os::real_path(served.string()).path;
        check(!root.empty(), "the served folder resolves");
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

    const Fixture& folder = fixture();
    const scripts::MappedPath mapped = scripts::map_url_path(folder.root, target);
    const bool is_found = mapped.kind == scripts::MappedKind::file ||
                          mapped.kind == scripts::MappedKind::folder ||
                          mapped.kind == scripts::MappedKind::other;
    check(is_found == !mapped.real_path.empty(), "a path exactly when something was found");
    if (is_found) {
        check(is_inside(folder.root, mapped.real_path), "never a path outside the folder");
        check(scripts::is_within(folder.root, mapped.real_path), "is_within agrees");
        check(scripts::os::real_path(mapped.real_path).path == mapped.real_path, "the path is resolved");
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
    if (const auto date = scripts::parse_http_date(bytes); date && *date >= 0 && *date < 253402300800)
        check(scripts::parse_http_date(scripts::http_date(*date)) == date, "dates round-trip");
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
    return 0;
}
