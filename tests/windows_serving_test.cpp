// The serving side on Windows: controller and worker over Winsock, folders and files with names
// outside ASCII, and the Windows forms of path tricks, all over loopback.
#include "windows_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include "page_test_support.h"
#include "scripts/background_thread.h"
#include "scripts/os/folder.h"
#include "zip_test_support.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using windows_test::StatusRecorder;
using windows_test::utf8_of;
using windows_test::fs::path;

constexpr char secret[] = "SECRET-CONTENT";
// "naïve 文件.txt", and the same percent-encoded for a URL.
constexpr char wide_name[] = "na\xC3\xAFve \xE6\x96\x87\xE4\xBB\xB6.txt";
constexpr char wide_name_url[] = "na%C3%AFve%20%E6%96%87%E4%BB%B6.txt";

void send_command(scripts::CommandMap data) {
    hub::send(scripts::ServerControl{std::move(data)});
}

void start(std::int64_t port, const path& folder) {
    send_command(scripts::start_command(port, utf8_of(folder)));
}

std::uint16_t started_port(const StatusRecorder& recorder, std::size_t count = 1) {
    const auto ports = recorder.texts_of(scripts::StatusKind::port);
    return ports.size() >= count ? static_cast<std::uint16_t>(std::stoi(ports[count - 1])) : 0;
}

// A served folder with a secret file beside it, and the controller running on its own thread.
class WindowsServing : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch_.write("secret.txt", secret);
        served_ = scratch_.path() / windows_test::utf8_path("served-\xC3\xA9");
        scratch_.write("served-\xC3\xA9/a.txt", "alpha");
        scratch_.write(std::string("served-\xC3\xA9/") + wide_name, "wide");
        scratch_.write("served-\xC3\xA9/sub/b.txt", "beta");
        // Larger than the 64 KiB chunk of the file loop, and not a multiple of it.
        big_.resize(300 * 1024 + 7);
        for (std::size_t i = 0; i < big_.size(); ++i)
            big_[i] = static_cast<char>('a' + i % 23);
        scratch_.write("served-\xC3\xA9/big.bin", big_);
        // Abandoned at exit, as in the program; "Shutdown" in TearDown lets it end.
        scripts::start_background(controller_);
    }

    void TearDown() override { hub::send(scripts::Shutdown{}); }

    // Starts serving `served_` on a port of the system's choice; returns that port, 0 on failure.
    std::uint16_t serve() {
        start(0, served_);
        EXPECT_TRUE(recorder_.wait_for(scripts::StatusKind::port));
        return started_port(recorder_);
    }

    windows_test::ScratchFolder scratch_;
    path served_;
    std::string big_;
    StatusRecorder recorder_;
    std::shared_ptr<scripts::MyHTTPServer> controller_ = std::make_shared<scripts::MyHTTPServer>();
};

TEST_F(WindowsServing, ServesStopsAndStartsAgainOnTheSamePort) {
    const std::uint16_t port = serve();
    ASSERT_NE(port, 0);
    EXPECT_EQ(recorder_.log_lines().at(0), "Server started on port " + std::to_string(port) + " ....");
    // The worker entered the folder, whose name is not ASCII.
    EXPECT_TRUE(windows_test::fs::equivalent(windows_test::fs::current_path(), served_));

    EXPECT_EQ(windows_test::get(port, "/a.txt").body, "alpha");
    EXPECT_EQ(windows_test::get(port, "/sub/b.txt").body, "beta");
    EXPECT_EQ(windows_test::get(port, std::string("/") + wide_name_url).body, "wide");
    const auto big = windows_test::get(port, "/big.bin");
    EXPECT_EQ(big.code, 200);
    EXPECT_TRUE(big.body == big_) << "got " << big.body.size() << " bytes";
    EXPECT_THAT(windows_test::get(port, "/").body, HasSubstr(std::string("href=\"") + wide_name_url + "\""));
    // The log line carries the peer's address and the local time; it is sent before the answer.
    const std::regex request_line(
        R"(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4} \d\d:\d\d:\d\d\] "GET /a\.txt HTTP/1\.1" 200 -)");
    const auto lines = recorder_.log_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return std::regex_match(line, request_line); }));

    const auto before_stop = std::chrono::steady_clock::now();
    send_command(scripts::stop_command());
    EXPECT_LT(std::chrono::steady_clock::now() - before_stop, 1500ms);
    ASSERT_TRUE(recorder_.wait_for(scripts::StatusKind::stopped));
    const auto after = recorder_.log_lines();
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[after.size() - 2], "Server stopping....");
    EXPECT_EQ(after.back(), "Server stopped, no new requests will be served.");
    EXPECT_FALSE(windows_test::is_accepting(port));

    // The connections of the first run have just closed on our side.
    start(port, served_);
    ASSERT_TRUE(recorder_.wait_for(scripts::StatusKind::port, std::to_string(port), 2))
        << ::testing::PrintToString(recorder_.texts_of(scripts::StatusKind::failure));
    EXPECT_EQ(windows_test::get(port, "/a.txt").body, "alpha");
    send_command(scripts::stop_command());
    EXPECT_TRUE(recorder_.wait_for(scripts::StatusKind::stopped, 2));
}

TEST_F(WindowsServing, FailedStartsReportTheCauseAndNothingElse) {
    const windows_test::BusyPort busy;
    const path missing = scratch_.path() / windows_test::utf8_path("missing-\xC3\xB6");
    struct Case {
        const char* name;
        std::int64_t port;
        path folder;
        std::string message_part;
    };
    const std::vector<Case> cases = {
        {"port in use", busy.port(), served_, "[WinError 10048]"},
        {"folder missing", 0, missing, "[Errno 2] No such file or directory: '" + utf8_of(missing) + "'"},
        {"port too large", 65536, served_, "0..65535"},
        {"port negative", -1, served_, "0..65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusRecorder recorder;
        const auto working_directory = windows_test::fs::current_path();
        start(c.port, c.folder);
        ASSERT_TRUE(recorder.wait_for(scripts::StatusKind::stopped));
        const auto statuses = recorder.statuses();
        ASSERT_EQ(statuses.size(), 2u);
        const auto failure = scripts::read_status(statuses[0]).find(scripts::StatusKind::failure);
        ASSERT_TRUE(failure.has_value());
        EXPECT_THAT(std::string(failure->text), HasSubstr(c.message_part));
        EXPECT_EQ(statuses[0], scripts::failure_status(std::string(failure->text)));
        EXPECT_EQ(statuses[1], scripts::stopped_status());
        send_command(scripts::stop_command()); // as the window does after the dialog
        if (c.folder == missing) {
            EXPECT_EQ(windows_test::fs::current_path(), working_directory);
        }
    }
}

TEST_F(WindowsServing, PathTricksReachNothingOutsideAndNeverHang) {
    const std::uint16_t port = serve();
    ASSERT_NE(port, 0);
    // The secret's own absolute path, drive letter and all ("/Z:/tmp/..." under wine).
    std::string secret_path = utf8_of(scratch_.path() / "secret.txt");
    for (auto& c : secret_path)
        c = c == '\\' ? '/' : c;
    struct Case {
        std::string target;
        int code;
    };
    const std::vector<Case> cases = {
        {"/a.txt", 200}, // the table is live
        {"/C:/Windows/win.ini", 404},
        {"/C:%5CWindows%5Cwin.ini", 404},
        {"/" + secret_path, 404},
        {"/..%5Csecret.txt", 404},
        {"/..%20/secret.txt", 404},
        {"/..%20%20/secret.txt", 404},
        {"/.%20./secret.txt", 404},
        {"/.../secret.txt", 404},
        {"/..%2E/secret.txt", 404},
        {"/sub/..%20/..%20/secret.txt", 404},
        {"/a.txt.", 404},
        {"/a.txt%20", 404},
        {"/a.txt::$DATA", 404},
        {"/a.txt:zone", 404},
        {"/CON", 404},
        {"/nul", 404},
        {"/NUL.txt", 404},
        {"/aux%20.txt", 404},
        {"/com1", 404},
        {"/LPT1.txt", 404},
        {"/COM%C2%B9", 404},
        {"/conin$", 404},
        {"/sub/CONOUT$", 404},
        {"/%00", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto begin = std::chrono::steady_clock::now();
        const auto response = windows_test::get(port, c.target);
        EXPECT_EQ(response.code, c.code);
        EXPECT_THAT(response.body, ::testing::Not(HasSubstr(secret)));
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    }
}

// Hidden entries are missing however the name is written: a leading dot, or Windows' Hidden or
// System attribute, in any letter case, with a trailing slash, and through a junction or link.
TEST_F(WindowsServing, HiddenEntriesAreMissingAndUnlisted) {
    scratch_.write("served-\xC3\xA9/.env", secret);
    scratch_.write("served-\xC3\xA9/attr-hidden.txt", secret);
    scratch_.write("served-\xC3\xA9/attr-system.txt", secret);
    scratch_.write("served-\xC3\xA9/Hidden Folder/inner.txt", secret);
    ASSERT_TRUE(SetFileAttributesW((served_ / "attr-hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetFileAttributesW((served_ / "attr-system.txt").c_str(), FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(SetFileAttributesW((served_ / "Hidden Folder").c_str(), FILE_ATTRIBUTE_HIDDEN));
    const std::uint16_t port = serve();
    ASSERT_NE(port, 0);
    for (const std::string target :
         {"/.env", "/%2Eenv", "/attr-hidden.txt", "/ATTR-HIDDEN.TXT", "/attr-system.txt", "/Hidden%20Folder/",
          "/hidden%20folder/inner.txt", "/HIDDEN%20FOLDER/"}) {
        SCOPED_TRACE(target);
        const auto response = windows_test::get(port, target);
        EXPECT_EQ(response.code, 404);
        EXPECT_THAT(response.body, ::testing::Not(HasSubstr(secret)));
    }
    const auto listing = windows_test::get(port, "/").body;
    for (const char* name : {".env", "attr-hidden", "attr-system", "Hidden%20Folder"})
        EXPECT_THAT(listing, ::testing::Not(HasSubstr(name)));
    EXPECT_THAT(listing, HasSubstr("href=\"a.txt\""));
}

// A folder with a wide name as one archive: the name reaches the download as UTF-8, and
// libarchive's reader finds exactly the tree, wide names, an empty folder and bytes included.
TEST_F(WindowsServing, AFolderWithAWideNameDownloadsAsOneArchive) {
    // "写真 ü", the folder below the one served.
    const std::string folder = "\xE5\x86\x99\xE7\x9C\x9F \xC3\xBC";
    scratch_.write("zip/" + folder + "/" + wide_name, "wide");
    scratch_.write("zip/" + folder + "/sub/b.txt", big_);
    scratch_.folder(windows_test::utf8_path("zip/" + folder + "/empty"));
    start(0, scratch_.path() / "zip");
    ASSERT_TRUE(recorder_.wait_for(scripts::StatusKind::port));
    const std::uint16_t port = started_port(recorder_);
    ASSERT_NE(port, 0);
    const auto response = windows_test::get(port, "/%E5%86%99%E7%9C%9F%20%C3%BC/?download=zip");
    ASSERT_EQ(response.code, 200);
    EXPECT_EQ(response.headers.at("content-type"), "application/zip");
    EXPECT_EQ(response.headers.at("content-disposition"),
              "attachment; filename=\"__ _.zip\"; filename*=UTF-8''%E5%86%99%E7%9C%9F%20%C3%BC.zip");
    const path archive = scratch_.path() / "download.zip";
    std::ofstream(archive, std::ios::binary) << response.body;
    zip_test::expect_readers_agree(archive, scratch_.path() / "zip", scratch_.path());
}

TEST_F(WindowsServing, ASilentClientHoldsUpNobodyElse) {
    const std::uint16_t port = serve();
    ASSERT_NE(port, 0);
    const windows_test::ClientSocket silent(windows_test::connect_loopback(port));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(windows_test::get(port, "/a.txt").body, "alpha");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

// The end request wakes the serving loop at once, whatever its poll interval.
TEST(WindowsServingLoop, EndRequestWakesTheWaitAtOnce) {
    auto server = std::make_shared<scripts::ThreadingSimpleServer>(
        "127.0.0.1", 0, scripts::handler_class<scripts::FolderRequestHandler>());
    auto loop = std::async(std::launch::async, [server] { server->serve_forever(60s); });
    std::this_thread::sleep_for(100ms); // let the loop begin its wait
    const auto begin = std::chrono::steady_clock::now();
    server->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_EQ(loop.wait_for(10s), std::future_status::ready);
    server->server_close();
}

// The folder layer takes and hands out UTF-8 paths with "/" and refuses names Windows would alter.
TEST(WindowsPaths, WidePathsAndRefusedNames) {
    const windows_test::ScratchFolder scratch;
    scratch.write("a.txt", "alpha");
    scratch.write(wide_name, "wide");
    const std::string native_root = utf8_of(scratch.path()); // with backslashes

    const auto root = scripts::os::open_served_folder(native_root);
    EXPECT_EQ(root.real_path().find('\\'), std::string::npos) << root.real_path();
    EXPECT_FALSE(root.real_path().starts_with("//?/")) << root.real_path();
    EXPECT_THAT(root.real_path(), HasSubstr("porvane-test-\xC3\xBC-"));

    // The open file: its status from the handle, its identity and time as the system keeps them.
    const auto opened = scripts::os::open_below(root, {wide_name});
    ASSERT_EQ(opened.kind, scripts::os::OpenedKind::file);
    EXPECT_EQ(opened.status.kind, scripts::os::FileKind::regular);
    EXPECT_EQ(opened.status.size_bytes, 4u);
    EXPECT_NE(opened.status.file_id, 0u);
    EXPECT_NEAR(static_cast<double>(opened.status.modified_unix_s), static_cast<double>(std::time(nullptr)),
                600.0);
    const auto again = scripts::os::open_below(root, {wide_name});
    EXPECT_EQ(again.status.file_id, opened.status.file_id);
    EXPECT_EQ(again.status.volume_id, opened.status.volume_id);

    bool is_read = false;
    std::vector<std::string> names = test_support::visible_names(root, root, {}, is_read);
    ASSERT_TRUE(is_read);
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("a.txt", wide_name));

    for (const char* name : {"a.txt.", "a.txt ", "a.txt::$DATA", "NUL", "con.txt", "COM1", "x*", "x?"}) {
        SCOPED_TRACE(name);
        const auto refused = scripts::os::open_below(root, {name});
        EXPECT_EQ(refused.kind, scripts::os::OpenedKind::missing);
        EXPECT_EQ(refused.error_number, ENOENT);
    }
    EXPECT_THROW(scripts::os::open_served_folder("//?/" + root.real_path()), scripts::os::OsError);
}

} // namespace
