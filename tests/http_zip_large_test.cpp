// Folder downloads where ZIP64 takes over, over loopback from the real server: a sparse file over
// 4 GiB followed by an entry past the 4 GiB mark, and more entries than the classic format counts,
// each exactly as long as announced.
// Slower than the rest (tens of seconds: the archive crosses loopback and zipfile checks every
// byte), so labelled zip_large.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "http_test_support.h"
#include "zip_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fetches `target` and keeps the answer's body in `archive`, runs of zeros as holes, so that an
// archive of sparse files stays small on disk; the answer's head.
test_support::Response download(std::uint16_t port, const std::string& target, const fs::path& archive) {
    const int handle = test_support::connect_loopback(port, 60s);
    const std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    EXPECT_EQ(send(handle, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    zip_test::ArchiveFile file(archive);
    const auto sink = file.sink();
    std::string head;
    std::string block; // whole blocks go to the file, so that a run of zeros arrives as blocks of zeros
    std::vector<char> buffer(1 << 20);
    while (true) {
        const ssize_t got = recv(handle, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        std::string_view received(buffer.data(), static_cast<std::size_t>(got));
        if (!head.ends_with("\r\n\r\n")) {
            const std::size_t before = head.size();
            head.append(received);
            const auto end = head.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            head.resize(end + 4);
            received.remove_prefix(head.size() - before);
        }
        while (!received.empty()) {
            const std::size_t taken = std::min(received.size(), scripts::zip_block_bytes - block.size());
            block.append(received.substr(0, taken));
            received.remove_prefix(taken);
            if (block.size() == scripts::zip_block_bytes) {
                sink(block);
                block.clear();
            }
        }
    }
    sink(block);
    close(handle);
    file.close();
    return test_support::parse_response(head);
}

class FolderZipLarge : public ::testing::Test {
  protected:
    void start(const fs::path& served) {
        fs::current_path(served);
        server.emplace();
    }

    zip_test::ScratchFolder scratch;
    test_support::StatusRecorder recorder;
    std::optional<test_support::LoopbackServer> server;
};

TEST_F(FolderZipLarge, FileOverFourGibAndAnEntryPastTheMark) {
    const fs::path served = scratch.path() / "expected" / "big";
    const fs::path huge = zip_test::write_sparse_over_four_gib(scratch, "expected/big/huge.bin");
    scratch.write("expected/big/tail.txt", "written after the 4 GiB mark\n");
    start(served);

    const fs::path archive = scratch.path() / "big.zip";
    const auto response = download(server->port(), "/?download=zip", archive);
    EXPECT_EQ(response.code, 200);
    EXPECT_GT(fs::file_size(archive), fs::file_size(huge));
    // Announced before the first byte: ZIP64 sizes, offsets and end records included.
    EXPECT_EQ(response.headers.at("content-length"), std::to_string(fs::file_size(archive)));
    // unzip reads the whole directory, ZIP64 fields included, and tests the entry past the mark;
    // zipfile compares the 4 GiB.
    zip_test::expect_readers_agree(archive, scratch.path() / "expected", scratch.path(), false,
                                   "big/huge.bin");
}

TEST_F(FolderZipLarge, MoreEntriesThanTheClassicFormatCounts) {
    const fs::path served = scratch.path() / "expected" / "many";
    fs::create_directories(served / "sub");
    for (int i = 0; i < 70'000; ++i)
        std::ofstream(served / (i % 2 == 0 ? "" : "sub") / ("f" + std::to_string(100'000 + i)));
    start(served);

    const fs::path archive = scratch.path() / "many.zip";
    const auto response = download(server->port(), "/?download=zip", archive);
    EXPECT_EQ(response.code, 200);
    EXPECT_EQ(response.headers.at("content-length"), std::to_string(fs::file_size(archive)));
    zip_test::expect_readers_agree(archive, scratch.path() / "expected", scratch.path(), false);
}

} // namespace
