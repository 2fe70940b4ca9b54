// A folder as one ZIP download, over loopback from the real server: what goes in (checked by unzip
// and Python's zipfile against the tree the listings show), how the answer is asked for, named
// and offered, its length announced and kept while files change, a client that goes away, and a
// stop during a download.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "http_test_support.h"
#include "scripts/background_thread.h"
#include "scripts/http/protocol/paths.h"
#include "zip_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::Response;
using zip_test::pseudo_random_bytes;
using zip_test::set_unix_seconds;
using zip_test::utf8_path;

const std::string top_name = "Share 共有";
const std::string photos = "写真 🎉";
constexpr std::int64_t base_time = 1'600'000'000;

// The targets of the process's descriptors that lie inside `folder`.
std::multiset<std::string> descriptors_inside(const fs::path& folder) {
    std::multiset<std::string> inside;
    const std::string prefix = fs::canonical(folder).string();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ignored)) {
        const fs::path target = fs::read_symlink(entry.path(), ignored);
        if (target.string().starts_with(prefix))
            inside.insert(target.string());
    }
    return inside;
}

// A client's socket whose receive buffer is small, so that the server can run only a little ahead
// of what has been read; not connected yet.
int new_client_socket() {
    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int receive_buffer_bytes = 64 * 1024;
    setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &receive_buffer_bytes, sizeof receive_buffer_bytes);
    const timeval timeout{20, 0};
    setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return handle;
}

// Connects `handle` and sends the request for `target`.
int send_request_on(int handle, std::uint16_t port, const std::string& target) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    EXPECT_EQ(send(handle, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    return handle;
}

// Sends the request for `target` on a new connection; returns the connection.
int send_request(std::uint16_t port, const std::string& target) {
    return send_request_on(new_client_socket(), port, target);
}

// Reads at least `bytes` of the answer (or until it ends); what was read.
std::string read_at_least(int handle, std::size_t bytes) {
    std::string received;
    char buffer[65536];
    while (received.size() < bytes) {
        const ssize_t got = recv(handle, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    return received;
}

// Reads until the server closes, `max_bytes` have come or `limit` has passed; what was read, and
// whether the server closed the answer normally (no reset).
struct BoundedRead {
    std::string bytes;
    bool is_ended = false;
};
BoundedRead read_bounded(int handle, std::size_t max_bytes, std::chrono::seconds limit) {
    BoundedRead read;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (read.bytes.size() < max_bytes && std::chrono::steady_clock::now() < deadline) {
        const ssize_t got = recv(handle, buffer, sizeof buffer, 0);
        if (got == 0)
            read.is_ended = true;
        if (got <= 0)
            break;
        read.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    close(handle);
    return read;
}

// The entry names of a whole archive without ZIP64, from its central directory; empty when the
// archive does not end with its end record.
std::vector<std::string> entry_names(const std::string& archive) {
    const auto number = [&](std::size_t at, int bytes) {
        std::size_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(archive[at + static_cast<std::size_t>(i)]);
        return value;
    };
    const std::size_t end = archive.size() >= 22 ? archive.size() - 22 : 0;
    if (archive.size() < 22 || archive.compare(end, 4, "PK\x05\x06") != 0)
        return {};
    std::vector<std::string> names;
    std::size_t at = number(end + 16, 4);
    for (std::size_t i = 0; i < number(end + 10, 2) && at + 46 <= end; ++i) {
        if (archive.compare(at, 4, "PK\x01\x02") != 0)
            return {};
        const std::size_t name_size = number(at + 28, 2);
        names.push_back(archive.substr(at + 46, name_size));
        at += 46 + name_size + number(at + 30, 2) + number(at + 32, 2);
    }
    return names;
}

// The body of an answer that has been read whole, into `archive`; its head.
Response save_body(const std::string& raw, const fs::path& archive) {
    Response response = test_support::parse_response(raw);
    std::ofstream(archive, std::ios::binary) << response.body;
    return response;
}

// A served folder named outside ASCII, a server answering from it on 127.0.0.1, and an expected
// tree beside it that holds what each archive should (zip_check.py reads it, times included).
class FolderZip : public ::testing::Test {
  protected:
    void SetUp() override {
        served = scratch.path() / utf8_path(top_name);
        fs::create_directories(served);
    }

    void start(scripts::HttpSettings settings = {}) {
        fs::current_path(served);
        settings.linger = 200ms;
        server.emplace(settings);
        port = server->port();
    }

    // A file below the served folder (`relative` in UTF-8) and its copies below each of the
    // expected trees `copies` (relative to the scratch folder), all with the same time.
    void put(const std::string& relative, const std::string& content, std::int64_t time,
             const std::vector<std::string>& copies = {}) {
        set_unix_seconds(scratch.write(utf8_path(top_name) / utf8_path(relative), content), time);
        for (const auto& copy : copies)
            set_unix_seconds(scratch.write(utf8_path(copy) / utf8_path(relative), content), time);
    }

    // Times of folders, once everything in them is made: the served one and its expected copies.
    void date_folder(const std::string& relative, std::int64_t time, const std::vector<std::string>& copies) {
        set_unix_seconds(served / utf8_path(relative), time);
        for (const auto& copy : copies)
            set_unix_seconds(scratch.path() / utf8_path(copy) / utf8_path(relative), time);
    }

    std::vector<std::string> log_lines_with(const std::string& part) const {
        std::vector<std::string> found;
        for (const auto& line : recorder.log_lines())
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }

    zip_test::ScratchFolder scratch;
    fs::path served;
    test_support::StatusRecorder recorder;
    std::optional<test_support::LoopbackServer> server;
    std::uint16_t port = 0;
};

TEST_F(FolderZip, HoldsExactlyWhatTheListingsShowAsBothReadersSeeIt) {
    // "expected" holds the served folder's archive, "expected-photos" that of its photo folder.
    const std::string whole = "expected/" + top_name;
    const std::string photo_copy = "expected-photos";
    put("a/b/deep.txt", "three levels down\n", base_time + 2, {whole});
    put("a/note.txt", "a note\n", base_time + 4, {whole});
    put("a/zero.txt", "", base_time + 6, {whole});
    put("深い.txt", "日本語のテキスト\n", base_time + 8, {whole});
    // Over several blocks of the writer, ending mid-block.
    put(photos + "/🎉 party.bin", pseudo_random_bytes(1'300'000 + 7, 1), base_time + 10, {whole, photo_copy});
    // A link inside is archived as what it leads to, under its own name, unless that is in the
    // archive already: the photos' archive holds the note, the whole one only at a/note.txt.
    put(photos + "/inside.txt", "a note\n", base_time + 4, {photo_copy});
    fs::remove(served / utf8_path(photos + "/inside.txt"));
    fs::create_symlink("../a/note.txt", served / utf8_path(photos) / "inside.txt");
    // Left out: hidden names at any depth, links leading outside, a link back to a folder above.
    put(".hidden.txt", "hidden", base_time);
    put("a/.secret/s.txt", "secret", base_time);
    scratch.write("outside/loot.txt", "LOOT");
    fs::create_symlink("../outside/loot.txt", served / "out.txt");
    fs::create_symlink("../outside", served / "out_folder");
    fs::create_symlink("..", served / "a" / "up");
    fs::create_directories(served / "empty");
    fs::create_directories(scratch.path() / utf8_path(whole + "/empty"));
    date_folder("a/b", base_time + 20, {whole});
    date_folder("a", base_time + 22, {whole});
    date_folder("empty", base_time + 24, {whole});
    date_folder(photos, base_time + 26, {whole, photo_copy});
    date_folder("", base_time + 28, {whole});
    start();

    const fs::path archive = scratch.path() / "share.zip";
    const Response response =
        save_body(test_support::round_trip(port, "GET /?download=zip HTTP/1.0\r\n\r\n"), archive);
    ASSERT_EQ(response.code, 200);
    EXPECT_EQ(response.headers.at("content-type"), "application/zip");
    EXPECT_EQ(response.headers.at("content-disposition"),
              "attachment; filename=\"Share __.zip\"; filename*=UTF-8''Share%20%E5%85%B1%E6%9C%89.zip");
    EXPECT_EQ(response.headers.at("content-length"), std::to_string(response.body.size()));
    zip_test::expect_readers_agree(archive, scratch.path() / "expected", scratch.path());
    // The request's own line, one about the link that leads back up and one about the link to
    // what is in already; nothing about what the listings never show.
    EXPECT_EQ(log_lines_with("\"GET /?download=zip HTTP/1.0\" 200 -").size(), 1u);
    const auto notes = log_lines_with("zip entry");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_TRUE(notes[0].ends_with("] zip entry \"" + top_name +
                                   "/a/up/\" left out, it leads back to a folder that holds it"))
        << notes[0];
    EXPECT_TRUE(notes[1].ends_with("] zip entry \"" + top_name + "/" + photos +
                                   "/inside.txt\" left out, already in the archive by another way"))
        << notes[1];
    EXPECT_EQ(recorder.log_lines().size(), 3u);

    // A folder below: named by its own name, CJK and emoji intact.
    const fs::path photo_archive = scratch.path() / "photos.zip";
    const Response photo_response =
        save_body(test_support::round_trip(
                      port, "GET /%E5%86%99%E7%9C%9F%20%F0%9F%8E%89/?download=zip HTTP/1.0\r\n\r\n"),
                  photo_archive);
    ASSERT_EQ(photo_response.code, 200);
    EXPECT_EQ(photo_response.headers.at("content-disposition"),
              "attachment; filename=\"__ _.zip\"; filename*=UTF-8''%E5%86%99%E7%9C%9F%20%F0%9F%8E%89.zip");
    zip_test::expect_readers_agree(photo_archive, scratch.path() / photo_copy, scratch.path());

    // Where the walk before the head may not take place, the same archive goes without a length.
    server.reset();
    scripts::HttpSettings never_planned;
    never_planned.archive_length_walk_time = 0ms;
    start(never_planned);
    const Response unplanned =
        save_body(test_support::round_trip(port, "GET /?download=zip HTTP/1.0\r\n\r\n"),
                  scratch.path() / "unplanned.zip");
    ASSERT_EQ(unplanned.code, 200);
    EXPECT_EQ(unplanned.headers.count("content-length"), 0u);
    EXPECT_EQ(unplanned.body, response.body);
}

// One rule of what is visible, which the listing, a request and the archive all apply: a name
// that is not UTF-8 or holds "\\", and a path longer than a link may be, are hidden like a name
// that begins with ".".
TEST_F(FolderZip, ListingRequestAndArchiveAgreeOnWhatIsVisible) {
    // 19 levels of 201 bytes as a link: a file of a short name still fits, one of 200 bytes not.
    std::string deep;
    for (int level = 0; level < 19; ++level)
        deep += std::string(200, 'd') + "/";
    struct Case {
        std::string folder; // below the served one, with a final "/"; empty for the served one
        std::string name;
        bool is_folder;
        bool is_visible;
    };
    const Case cases[] = {
        {"", "plain.txt", false, true},           {"", "caf\xC3\xA9 \xE2\x80\xAE.txt", false, true},
        {"", "latin1-caf\xE9.txt", false, false}, {"", "back\\slash.txt", false, false},
        {"", "back\\slash folder", true, false},  {"", ".hidden.txt", false, false},
        {deep, "short.txt", false, true},         {deep, std::string(200, 'n'), false, false},
    };
    for (const auto& c : cases)
        scratch.write(fs::path(top_name) / (c.folder + c.name + (c.is_folder ? "/inside.txt" : "")),
                      "content");
    start();
    const fs::path archive = scratch.path() / "all.zip";
    ASSERT_EQ(save_body(test_support::round_trip(port, "GET /?download=zip HTTP/1.0\r\n\r\n"), archive).code,
              200);
    const fs::path names_file = scratch.path() / "names.txt";
    ASSERT_EQ(std::system(("unzip -Z1 '" + archive.string() + "' > '" + names_file.string() + "'").c_str()),
              0);
    std::set<std::string> archived;
    std::ifstream names_in(names_file);
    for (std::string line; std::getline(names_in, line);)
        archived.insert(line);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.substr(0, 10) + c.name.substr(0, 20));
        const std::string folder_url =
            scripts::url_path_of(c.folder.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>(19, std::string(200, 'd')),
                                 true);
        const Response listing = test_support::get(port, folder_url);
        ASSERT_EQ(listing.code, 200);
        const std::string link = "href=\"" + scripts::percent_encode(c.name);
        EXPECT_EQ(listing.body.find(link) != std::string::npos, c.is_visible) << "listing";
        const Response fetched =
            test_support::get(port, folder_url + scripts::percent_encode(c.name) + (c.is_folder ? "/" : ""));
        EXPECT_EQ(fetched.code, c.is_visible ? 200 : 404) << "request";
        const std::string entry = top_name + "/" + c.folder + c.name + (c.is_folder ? "/" : "");
        EXPECT_EQ(archived.count(entry), c.is_visible ? 1u : 0u) << "archive";
    }
    // Nothing of it was noted as left out: hidden is hidden.
    EXPECT_TRUE(log_lines_with("zip entry").empty());
}

TEST_F(FolderZip, OnlyTheDownloadParameterAsksForTheArchive) {
    put("site/index.html", "<p>index</p>", base_time);
    put("site/note.txt", "a note\n", base_time);
    // A link back up: a walk of the tree would log it.
    fs::create_symlink("..", served / "site" / "up");
    start();
    struct Case {
        std::string target;
        bool is_archive;
    };
    const std::vector<Case> cases = {
        {"/site/?download=zip", true},
        {"/site/?sort=size&download=zip", true},
        {"/site/?download=zip&sort=size", true},
        {"/?download=zip", true},
        {"/site/", false},
        {"/site/?download=ZIP", false},
        {"/site/?download=zip2", false},
        {"/site/?xdownload=zip", false},
        {"/site/?download%3Dzip", false},
        {"/site/?download=", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const Response response = test_support::get(port, c.target);
        EXPECT_EQ(response.code, 200);
        // The index page is the folder's answer to everything but the archive.
        EXPECT_EQ(response.headers.at("content-type") == "application/zip", c.is_archive);
        EXPECT_EQ(response.body.starts_with("PK\x03\x04"), c.is_archive);
    }
    // A file keeps its meaning whatever the query; a folder without its slash keeps the query.
    EXPECT_EQ(test_support::get(port, "/site/note.txt?download=zip").body, "a note\n");
    const Response moved = test_support::get(port, "/site?download=zip");
    EXPECT_EQ(moved.code, 301);
    EXPECT_EQ(moved.headers.at("location"), "/site/?download=zip");

    // HEAD: the same head, its length included, no body, and no notes (the link is noted once).
    const auto notes_before = log_lines_with("zip entry").size();
    const Response head = test_support::get(port, "/site/?download=zip", "HEAD");
    const Response whole = test_support::get(port, "/site/?download=zip");
    EXPECT_EQ(head.code, 200);
    EXPECT_TRUE(head.body.empty());
    for (const char* name : {"content-type", "content-disposition", "cache-control", "accept-ranges"})
        EXPECT_EQ(head.headers.at(name), whole.headers.at(name)) << name;
    EXPECT_EQ(head.headers.at("content-length"), std::to_string(whole.body.size()));
    EXPECT_EQ(log_lines_with("zip entry").size(), notes_before + 1) << "only the GET logs its notes";
    EXPECT_EQ(log_lines_with("\"HEAD /site/?download=zip HTTP/1.1\" 200 -").size(), 1u);
}

// The archive's entries and length are fixed before its head; what the tree does meanwhile changes
// neither: each archive is exactly as long as announced and true to its own headers.
TEST_F(FolderZip, FilesThatChangeWhileSentKeepEveryEntryTrueToItsHeaders) {
    // Well beyond what the connection's buffers let the server read ahead of the client.
    constexpr std::size_t size = 24 << 20;
    constexpr std::size_t cut_at = 12 << 20;
    std::string pattern(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        pattern[i] = static_cast<char>('a' + i % 23);
    put("shrinks/big.bin", pattern, base_time + 2, {"expected-shrinks"});
    put("grows/big.bin", pattern, base_time + 4, {"expected-grows"});
    // What the archive must hold: the file's first bytes, then zeros up to the announced size.
    set_unix_seconds(scratch.write("expected-shrinks/shrinks/big.bin",
                                   pattern.substr(0, cut_at) + std::string(size - cut_at, '\0')),
                     base_time + 2);
    // Files after the one being sent: one removed is all zeros, one that became a folder too, and
    // one added is not in.
    for (const std::string folder : {"removed", "replaced", "added"})
        put(folder + "/big.bin", pattern, base_time + 10, {"expected-" + folder});
    for (const std::string folder : {"removed", "replaced"}) {
        put(folder + "/zz.bin", std::string(1000, 'z'), base_time + 12);
        put(folder + "/zz.bin", std::string(1000, '\0'), base_time + 12, {"expected-" + folder});
    }
    for (const std::string folder : {"shrinks", "grows", "removed", "replaced", "added"})
        date_folder(folder, base_time + 20, {"expected-" + folder});
    start();

    struct Case {
        std::string folder;
        std::function<void(const fs::path&)> change;
        std::string noted_entry; // empty: no note
        std::string note;
    };
    const std::vector<Case> cases = {
        {"shrinks", [&](const fs::path& folder) { fs::resize_file(folder / "big.bin", cut_at); }, "big.bin",
         "cut, it shrank while read to 12582912 of 25165824 bytes, the rest is zeros"},
        {"grows",
         [](const fs::path& folder) {
             std::ofstream(folder / "big.bin", std::ios::app) << std::string(1 << 20, 'G');
         },
         "big.bin", "cut, it grew while read, only its first 25165824 bytes are in"},
        {"removed", [](const fs::path& folder) { fs::remove(folder / "zz.bin"); }, "zz.bin",
         "is zeros, no longer there"},
        {"replaced",
         [](const fs::path& folder) {
             fs::remove(folder / "zz.bin");
             fs::create_directory(folder / "zz.bin");
         },
         "zz.bin", "is zeros, no longer a regular file"},
        {"added", [](const fs::path& folder) { std::ofstream(folder / "new.txt") << "new"; }, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const int handle = send_request(port, "/" + c.folder + "/?download=zip");
        std::string raw = read_at_least(handle, 1 << 20);
        c.change(served / c.folder);
        raw += test_support::read_to_end(handle);
        const fs::path archive = scratch.path() / (c.folder + ".zip");
        const Response response = save_body(raw, archive);
        ASSERT_EQ(response.code, 200);
        EXPECT_EQ(response.headers.at("content-length"), std::to_string(response.body.size()));
        zip_test::expect_readers_agree(archive, scratch.path() / ("expected-" + c.folder), scratch.path());
        const auto notes = log_lines_with("zip entry \"" + c.folder + "/");
        if (c.noted_entry.empty()) {
            EXPECT_TRUE(notes.empty());
            continue;
        }
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_TRUE(notes[0].ends_with("zip entry \"" + c.folder + "/" + c.noted_entry + "\" " + c.note))
            << notes[0];
    }
}

TEST_F(FolderZip, AClientThatGoesAwayFreesItsThreadAndEveryHandleAtOnce) {
    // Deep, so that the walk is well down when the client leaves; a sparse file, so that it is large
    // without costing disk space.
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += "level" + std::to_string(i) + "/";
    fs::create_directories(served / deep);
    std::ofstream(served / deep / "huge.bin").close();
    fs::resize_file(served / deep / "huge.bin", std::uint64_t{1} << 30);
    // The default stall time-out of a minute: only noticing the client's leaving ends it soon.
    start();
    const auto before = descriptors_inside(served);

    const int handle = send_request(port, "/?download=zip");
    ASSERT_GE(read_at_least(handle, 1 << 20).size(), std::size_t{1} << 20);
    // In the middle of the file: the request's folder and the file are open, no folder on the way.
    EXPECT_LE(descriptors_inside(served).size(), before.size() + 2);
    close(handle); // with unread bytes: the system resets the connection

    for (int i = 0; i < 1000 && descriptors_inside(served) != before; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(descriptors_inside(served), before);
    // The connection's thread has ended: a close that waits for connection threads returns.
    auto closed = server->close_async();
    EXPECT_EQ(closed.wait_for(10s), std::future_status::ready);
    server.reset();
    EXPECT_EQ(log_lines_with("zip entry").size(), 0u);
}

// Links can lead to a folder or file by many ways, and a tree of a few KB could otherwise make an
// endless archive: each real folder and file goes in once, the first way the walk meets it.
TEST_F(FolderZip, LinksNeverPutAFolderOrFileInTwice) {
    // A chain of 31 folders, each with two links to the next: 2^30 ways down to its end.
    constexpr int chain_length = 31;
    for (int i = 0; i < chain_length; ++i)
        fs::create_directories(served / "chain" / ("f" + std::to_string(i)));
    for (int i = 0; i + 1 < chain_length; ++i)
        for (const char* link : {"x", "y"})
            fs::create_symlink("../f" + std::to_string(i + 1),
                               served / "chain" / ("f" + std::to_string(i)) / link);
    put("chain/f30/end.bin", std::string(100'000, 'e'), base_time);
    // Hard and soft links to a file and to an empty file, which goes in without being opened.
    put("files/a.bin", "the data", base_time);
    put("files/empty", "", base_time);
    fs::create_hard_link(served / "files/a.bin", served / "files/b hard.bin");
    fs::create_directories(served / "files/sub");
    fs::create_hard_link(served / "files/a.bin", served / "files/sub/c hard.bin");
    fs::create_symlink("a.bin", served / "files/d soft.bin");
    fs::create_hard_link(served / "files/empty", served / "files/empty hard");
    fs::create_symlink("empty", served / "files/empty soft");
    fs::create_symlink("../empty", served / "files/sub/empty soft");
    start();

    struct Case {
        std::string folder;
        std::vector<std::string> names;
        std::size_t left_out;
    };
    std::vector<std::string> chain_names = {"chain/", "chain/f0/"};
    for (int i = 1; i < chain_length; ++i)
        chain_names.push_back(chain_names.back() + "x/");
    chain_names.push_back(chain_names.back() + "end.bin");
    const std::vector<Case> cases = {
        // Down the first link of each folder; the other link and the real folders after it are
        // left out.
        {"chain", chain_names, 2 * (chain_length - 1)},
        {"files", {"files/", "files/a.bin", "files/empty", "files/sub/"}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const auto notes_before = recorder.log_lines().size();
        const BoundedRead read = read_bounded(send_request(port, "/" + c.folder + "/?download=zip"), 4 << 20,
                                              std::chrono::seconds(30));
        ASSERT_TRUE(read.is_ended) << "read " << read.bytes.size() << " bytes without an end";
        const Response response = test_support::parse_response(read.bytes);
        ASSERT_EQ(response.code, 200);
        EXPECT_EQ(entry_names(response.body), c.names);
        // Never larger than the data it covers, besides the names and headers of its entries.
        EXPECT_LT(response.body.size(), 100'000 + 200 * c.names.size() + 4096);
        // The notes of the walk, logged before the connection closed: the first ten, then one line
        // that counts the rest.
        const auto lines = recorder.log_lines();
        std::size_t left_out = 0;
        for (std::size_t i = notes_before; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line.find("\" left out, already in the archive by another way") != std::string::npos)
                ++left_out;
            const std::string summary = "zip entries: \xE2\x80\xA6 and ";
            const auto more = line.find(summary);
            if (more != std::string::npos)
                left_out += std::stoul(line.substr(more + summary.size()));
        }
        EXPECT_EQ(left_out, c.left_out);
    }
}

// One archive of a tree full of entries that cannot go in logs a few short lines, and no name can
// break or reorder a line of the log.
TEST_F(FolderZip, NotesAreFewShortAndEscaped) {
    // Links to the folder they are in, left out: one whose name breaks and reorders lines, one whose path is
    // far longer than a logged request line, then twenty plain ones.
    const std::string deep =
        std::string(200, 'l') + "/" + std::string(200, 'm') + "/" + std::string(200, 'n');
    fs::create_directories(served / "notes" / "b" / deep);
    fs::create_symlink(".", served / "notes" / utf8_path("a\u2029\u202e\u0085\u2066 up"));
    fs::create_symlink("..", served / "notes" / "b" / deep / "up");
    for (int i = 0; i < 20; ++i)
        fs::create_symlink(".", served / "notes" / ("z" + std::to_string(100 + i)));
    start();

    const auto before = recorder.log_lines().size();
    const Response response = test_support::get(port, "/notes/?download=zip");
    ASSERT_EQ(response.code, 200);
    ASSERT_FALSE(entry_names(response.body).empty());
    // All logged before the connection closed.
    const auto all = recorder.log_lines();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_EQ(lines.size(), 12u) << "the request, ten notes and the summary";
    EXPECT_TRUE(lines[11].ends_with("] zip entries: \xE2\x80\xA6 and 12 more left out")) << lines[11];
    EXPECT_TRUE(lines[1].ends_with("] zip entry \"notes/a\\u2029\\u202e\\u0085\\u2066 up/\" left out, "
                                   "it leads back to a folder that holds it"))
        << lines[1];
    EXPECT_TRUE(lines[2].ends_with(std::string(200, 'n').substr(0, 500 - 8 - 402) +
                                   "[...]\" left out, it leads back to a folder that holds it"))
        << lines[2];
    EXPECT_TRUE(
        lines[10].ends_with("] zip entry \"notes/z107/\" left out, it leads back to a folder that holds it"));
    for (const auto& line : lines) {
        EXPECT_LT(line.size(), 700u);
        for (const char* raw : {"\u2029", "\u202e", "\u0085", "\u2066"})
            EXPECT_EQ(line.find(raw), std::string::npos) << line;
    }
}

// With few descriptors and many clients at once, a listing or an archive is whole, refused with 503
// before its head, or cut off with a reset and a log line: never a part that passes for the whole.
TEST_F(FolderZip, RunningShortOfDescriptorsNeverGivesAPartForTheWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtime opens descriptors of its own at any moment (a pipe to probe memory)
    // and reports false errors when none is left.
    GTEST_SKIP() << "needs a process whose runtime opens no descriptors";
#endif
    // Links deep down, and links to deep down: each lookup walks the whole depth.
    put("top.txt", "top", base_time);
    fs::create_directories(served / "links");
    std::string deepest = "tree";
    for (int i = 1; i <= 10; ++i) {
        deepest += "/l" + std::to_string(i);
        put(deepest + "/f.txt", "file " + std::to_string(i), base_time);
        std::string up;
        for (int k = 0; k <= i; ++k)
            up += "../";
        fs::create_symlink(up + "top.txt", served / utf8_path(deepest) / "up.txt");
    }
    // Large enough that an archive waits for its client, holding its descriptors meanwhile.
    const fs::path large = scratch.write(utf8_path(top_name) / utf8_path(deepest) / "zz.bin", "");
    fs::resize_file(large, 6 << 20);
    constexpr int link_count = 20;
    for (int i = 0; i < link_count; ++i)
        fs::create_symlink("../" + deepest + "/f.txt", served / "links" / ("link " + std::to_string(i)));
    const auto open_descriptors = [] {
        return static_cast<rlim_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
    };

    // The limit of 256 open files, of which the server keeps 64 for itself, as the cap counts.
    constexpr std::uint64_t files_limit = 256;
    constexpr std::size_t client_count = 100;
    struct Case {
        std::string name;
        std::size_t max_connections;
        bool may_cut;
    };
    const std::vector<Case> cases = {
        {"the cap derived from the limit", scripts::connection_cap_for(files_limit), false},
        {"more connections than the descriptors bear", client_count, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        scripts::HttpSettings settings;
        settings.max_connections = c.max_connections;
        start(settings);
        const std::vector<std::string> whole_archive =
            entry_names(test_support::get(port, "/tree/?download=zip").body);
        // 11 folders, 11 files and the first link to top.txt.
        ASSERT_EQ(whole_archive.size(), 23u);
        const auto before = recorder.log_lines().size();

        // The clients' own sockets, made first, come on top of what the server may open.
        std::vector<int> handles(client_count);
        for (int& handle : handles)
            handle = new_client_socket();
        rlimit original{};
        getrlimit(RLIMIT_NOFILE, &original);
        rlimit lowered = original;
        lowered.rlim_cur = open_descriptors() + (files_limit - 64);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
        std::vector<BoundedRead> reads(client_count);
        std::vector<std::thread> clients;
        for (std::size_t i = 0; i < client_count; ++i)
            clients.emplace_back([&, i] {
                const bool is_listing = i % 4 == 0;
                const int handle =
                    send_request_on(handles[i], port, is_listing ? "/links/" : "/tree/?download=zip");
                // All ask before any reads.
                std::this_thread::sleep_for(500ms);
                reads[i] = read_bounded(handle, 16 << 20, std::chrono::seconds(60));
            });
        for (auto& client : clients)
            client.join();
        setrlimit(RLIMIT_NOFILE, &original);

        std::size_t whole = 0, refused = 0, cut = 0, broken = 0;
        for (std::size_t i = 0; i < client_count; ++i) {
            const Response response = test_support::parse_response(reads[i].bytes);
            std::size_t rows = 0;
            for (auto at = response.body.find("href=\"link%20"); at != std::string::npos;
                 at = response.body.find("href=\"link%20", at + 1))
                ++rows;
            const bool is_whole = i % 4 == 0 ? rows == link_count && response.body.ends_with("</html>\n")
                                             : entry_names(response.body) == whole_archive;
            if (response.code == 503 && response.headers.count("retry-after") == 1)
                ++refused;
            else if (!reads[i].is_ended)
                ++cut;
            else if (response.code == 200 && is_whole)
                ++whole;
            else
                ++broken;
        }
        std::size_t cut_lines = 0;
        const auto lines = recorder.log_lines();
        for (std::size_t i = before; i < lines.size(); ++i)
            cut_lines += lines[i].find("] answer cut off, message ") != std::string::npos ? 1 : 0;
        SCOPED_TRACE("whole " + std::to_string(whole) + ", refused " + std::to_string(refused) + ", cut " +
                     std::to_string(cut) + ", broken " + std::to_string(broken));
        EXPECT_EQ(broken, 0u);
        EXPECT_EQ(cut_lines, cut);
        if (!c.may_cut) {
            EXPECT_EQ(whole, client_count);
        }
    }
}

// The archives in progress share a bounded memory: one that finds no room is refused with 503
// before its head, one that outgrows the room on its way is cut off, and room comes back when an
// archive ends.
TEST_F(FolderZip, ArchivesInProgressHoldBoundedMemory) {
    std::ofstream(served / "large.bin").close();
    fs::resize_file(served / "large.bin", 64 << 20);
    put("small/a.txt", "a", base_time);
    constexpr int many = 20'000;
    for (int i = 0; i < many; ++i)
        put("many/entry " + std::to_string(i), "", base_time);
    scripts::HttpSettings settings;
    // Room for one archive's start.
    settings.max_archive_memory_bytes = 1 << 20;
    settings.archive_memory_wait = 300ms;
    start(settings);

    // A client that takes part of an archive and then stops holds its room meanwhile.
    const int holding = send_request(port, "/?download=zip");
    ASSERT_GE(read_at_least(holding, 1 << 20).size(), std::size_t{1} << 20);
    const Response refused = test_support::get(port, "/small/?download=zip");
    EXPECT_EQ(refused.code, 503);
    EXPECT_EQ(refused.headers.at("retry-after"), "5");
    EXPECT_TRUE(refused.headers.at("content-type").starts_with("text/html")) << "our styled page";
    EXPECT_EQ(log_lines_with("code 503, message Too many archives at once, try again later").size(), 1u);
    close(holding);

    // Its room comes back once it has gone.
    std::vector<std::string> names;
    for (int i = 0; i < 100 && names.empty(); ++i)
        names = entry_names(test_support::get(port, "/small/?download=zip").body);
    EXPECT_EQ(names, (std::vector<std::string>{"small/", "small/a.txt"}));

    // Room for an archive's start and a few thousand entries, not for 20,000: cut off, never ended
    // like a whole archive.
    server.reset();
    settings.max_archive_memory_bytes = 2 << 20;
    start(settings);
    const BoundedRead cut = read_bounded(send_request(port, "/many/?download=zip"), 64 << 20, 30s);
    EXPECT_FALSE(cut.is_ended);
    EXPECT_EQ(test_support::parse_response(cut.bytes).code, 200);
    // Its entries did not fit a plan either: it went without a length, as walked.
    EXPECT_EQ(test_support::parse_response(cut.bytes).headers.count("content-length"), 0u);
    EXPECT_EQ(log_lines_with("] answer cut off, message the archive cannot go on, archives in progress "
                             "hold all the memory they may (2 MiB)")
                  .size(),
              1u);
    // With the default room it goes out whole.
    server.reset();
    start();
    const BoundedRead whole = read_bounded(send_request(port, "/many/?download=zip"), 64 << 20, 30s);
    EXPECT_TRUE(whole.is_ended);
    EXPECT_EQ(entry_names(test_support::parse_response(whole.bytes).body).size(), many + 1u);
}

// The program's own stop, through the controller, while a download waits for its client: the stop
// goes through and the download still arrives whole.
TEST(FolderZipStop, ARunningDownloadNeitherHoldsUpTheStopNorIsCutByIt) {
    zip_test::ScratchFolder scratch;
    const std::string content = pseudo_random_bytes(24 << 20, 3);
    set_unix_seconds(scratch.write("expected/served/big.bin", content), base_time);
    const fs::path served = scratch.path() / "expected" / "served";
    set_unix_seconds(served, base_time + 2);
    test_support::StatusRecorder recorder;
    const auto controller = std::make_shared<scripts::MyHTTPServer>();
    scripts::start_background(controller);
    hub::send(scripts::ServerControl{scripts::start_command(0, served.string())});
    ASSERT_TRUE(recorder.wait_for(scripts::StatusKind::port));
    const auto port =
        static_cast<std::uint16_t>(std::stoi(recorder.texts_of(scripts::StatusKind::port).front()));

    const int handle = send_request(port, "/?download=zip");
    std::string raw = read_at_least(handle, 1 << 20);
    // The client reads nothing more until the stop has gone through.
    hub::send(scripts::ServerControl{scripts::stop_command()});
    EXPECT_TRUE(recorder.wait_for(scripts::StatusKind::stopped));
    raw += test_support::read_to_end(handle);
    const fs::path archive = scratch.path() / "served.zip";
    ASSERT_EQ(save_body(raw, archive).code, 200);
    zip_test::expect_readers_agree(archive, scratch.path() / "expected", scratch.path());
    hub::send(scripts::Shutdown{});
}

} // namespace
