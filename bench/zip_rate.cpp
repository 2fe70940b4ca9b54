// The ZIP writer's own rate, without the network: zips a folder to /dev/null through ZipStream
// (files read with pread, as a connection reads them) and reads the same files plainly to
// /dev/null, alternately for a few rounds, and prints the medians and their ratio:
//
//   porvane_bench_zip <folder> [rounds]
//
// Output, one "<metric> <value>" per line: bytes, entries, zip_ms, read_ms (medians of one pass),
// zip_mb_s, read_mb_s, zip_to_read, peak_rss_mib. With the files in the page cache this is the writer's cost
// per byte (CRC-32 and copying) against the plain read.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "scripts/http/zip/zip_stream.h"

namespace {

namespace fs = std::filesystem;

struct Item {
    fs::path path;
    std::string name; // inside the archive
    bool is_folder = false;
    std::uint64_t size_bytes = 0;
    std::int64_t modified_unix_s = 0;
};

void collect(const fs::path& folder, const std::string& name, std::vector<Item>& items) {
    items.push_back({folder, name, true, 0, 0});
    std::vector<fs::path> children;
    for (const auto& child : fs::directory_iterator(folder))
        children.push_back(child.path());
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) {
        const std::string child_name = name + "/" + child.filename().string();
        if (fs::is_directory(child))
            collect(child, child_name, items);
        else if (fs::is_regular_file(child))
            items.push_back({child, child_name, false, fs::file_size(child), 0});
    }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double zip_once(const std::vector<Item>& items, int sink_fd) {
    const auto start = std::chrono::steady_clock::now();
    scripts::ZipStream zip([sink_fd](std::string_view block) {
        return write(sink_fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    });
    for (const Item& item : items) {
        if (item.is_folder) {
            zip.add_folder(item.name, item.modified_unix_s);
            continue;
        }
        const int fd = open(item.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        off_t offset = 0;
        zip.add_file(item.name, item.modified_unix_s, item.size_bytes, [&](char* buffer, std::size_t size) {
            const ssize_t got = pread(fd, buffer, size, offset);
            offset += std::max<ssize_t>(got, 0);
            return static_cast<std::ptrdiff_t>(got);
        });
        close(fd);
    }
    if (!zip.finish())
        std::fprintf(stderr, "the archive failed: %s\n", zip.failure().c_str());
    return seconds_since(start);
}

double read_once(const std::vector<Item>& items, int sink_fd) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> buffer(4 * scripts::zip_block_bytes);
    for (const Item& item : items) {
        if (item.is_folder)
            continue;
        const int fd = open(item.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ssize_t got = 0;
        while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
            if (write(sink_fd, buffer.data(), static_cast<std::size_t>(got)) != got)
                break;
        }
        close(fd);
    }
    return seconds_since(start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [rounds]\n", argv[0]);
        return 2;
    }
    const fs::path folder = fs::absolute(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<Item> items;
    collect(folder, folder.filename().string(), items);
    std::uint64_t bytes = 0;
    for (const Item& item : items)
        bytes += item.size_bytes;

    const int sink_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    read_once(items, sink_fd); // into the page cache, so that both measure the same thing
    std::vector<double> zip_seconds;
    std::vector<double> read_seconds;
    for (int round = 0; round < rounds; ++round) {
        zip_seconds.push_back(zip_once(items, sink_fd));
        read_seconds.push_back(read_once(items, sink_fd));
    }
    close(sink_fd);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double zip_rate = static_cast<double>(bytes) / median(zip_seconds) / 1e6;
    const double read_rate = static_cast<double>(bytes) / median(read_seconds) / 1e6;
    std::printf(
        "bytes %llu\nentries %zu\nzip_ms %.1f\nread_ms %.1f\nzip_mb_s %.0f\nread_mb_s %.0f\nzip_to_read "
        "%.2f\npeak_rss_mib %.1f\n",
        static_cast<unsigned long long>(bytes), items.size(), median(zip_seconds) * 1e3,
        median(read_seconds) * 1e3, zip_rate, read_rate, zip_rate / read_rate,
        static_cast<double>(usage.ru_maxrss) / 1024.0);
}
