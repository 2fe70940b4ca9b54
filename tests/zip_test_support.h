// Helpers of the ZIP writer's tests: a fixture tree zipped through ZipStream from
// disk, an archive file that keeps runs of zeros as holes, and the check of an archive against the
// tree it should hold (unzip and Python's zipfile on POSIX, libarchive's reader on Windows).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scratch_folder.h"
#include "scripts/http/zip/zip_stream.h"

namespace zip_test {

namespace fs = std::filesystem;

using test_support::ScratchFolder;
using test_support::utf8_of;
using test_support::utf8_path;

inline std::int64_t unix_seconds_of(const fs::path& path) {
    const auto system_time = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    return std::chrono::duration_cast<std::chrono::seconds>(system_time.time_since_epoch()).count();
}

void set_unix_seconds(const fs::path& path, std::int64_t seconds);

// Bytes that no compressor or deduplicator shortens, the same for the same seed.
inline std::string pseudo_random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// A sparse file of 4 GiB and 64 KiB at `relative` (UTF-8) below the scratch folder, with marks
// at its start, across the 4 GiB boundary and at its very end, so that an entry cut or shifted
// anywhere shows; holes take no disk blocks.
inline fs::path write_sparse_over_four_gib(const ScratchFolder& scratch, const std::string& relative) {
    const std::uint64_t size = (std::uint64_t{4} << 30) + 65'537;
    fs::path file = scratch.write(relative, "");
    fs::resize_file(file, size);
    std::fstream marks(file, std::ios::binary | std::ios::in | std::ios::out);
    for (const std::uint64_t offset : {std::uint64_t{0}, (std::uint64_t{4} << 30) - 3, size - 5}) {
        marks.seekp(static_cast<std::streamoff>(offset));
        marks.write("MARK!", 5);
    }
    return file;
}

// Reads an open file from its start, as the connection will through its own handle.
inline scripts::ZipStream::Reader reader_of(std::ifstream& in) {
    return [&in](char* buffer, std::size_t size) -> std::ptrdiff_t {
        in.read(buffer, static_cast<std::streamsize>(size));
        if (in.bad())
            return -1;
        return static_cast<std::ptrdiff_t>(in.gcount());
    };
}

// Adds `folder` (named `entry_name` in the archive) and everything below it, in name order,
// sizes and times as stat gives them; the outcomes that are not `complete`, by entry name.
inline std::map<std::string, scripts::ZipEntryOutcome>
zip_tree(scripts::ZipStream& zip, const fs::path& folder, const std::string& entry_name) {
    std::map<std::string, scripts::ZipEntryOutcome> faults;
    const auto note = [&](const std::string& name, scripts::ZipEntryOutcome outcome) {
        if (outcome != scripts::ZipEntryOutcome::complete)
            faults[name] = outcome;
    };
    note(entry_name, zip.add_folder(entry_name, unix_seconds_of(folder)));
    std::vector<fs::path> children;
    for (const auto& child : fs::directory_iterator(folder))
        children.push_back(child.path());
    std::sort(children.begin(), children.end());
    for (const fs::path& child : children) {
        const std::string name = entry_name + "/" + utf8_of(child.filename());
        if (fs::is_directory(child)) {
            faults.merge(zip_tree(zip, child, name));
            continue;
        }
        std::ifstream in(child, std::ios::binary);
        note(name, zip.add_file(name, unix_seconds_of(child), fs::file_size(child), reader_of(in)).outcome);
    }
    return faults;
}

// Where a sink puts the archive: a file in which whole blocks of zeros stay holes, so that an
// archive of sparse files stays small on disk.
class ArchiveFile {
  public:
    explicit ArchiveFile(fs::path path) : path_(std::move(path)), out_(path_, std::ios::binary) {}

    scripts::ZipStream::Sink sink() {
        return [this](std::string_view block) {
            if (block.size() > scripts::zip_block_bytes)
                throw std::logic_error("a block larger than promised");
            if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; })) {
                out_.seekp(static_cast<std::streamoff>(block.size()), std::ios::cur);
            } else {
                out_.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
            size_ += block.size();
            return static_cast<bool>(out_);
        };
    }

    // Closes the file at the length the sink took, holes at the end included.
    const fs::path& close() {
        out_.close();
        fs::resize_file(path_, size_);
        return path_;
    }

  private:
    fs::path path_;
    std::ofstream out_;
    std::uint64_t size_ = 0;
};

// One entry of an archive whose length is predicted: a folder, or a file of zeros of `size_bytes`.
struct PlannedEntry {
    std::string path;
    bool is_folder = false;
    std::uint64_t size_bytes = 0;
};

// The length ZipLength predicts for `entries` and the length ZipStream writes for them, counted
// without keeping a byte.
inline std::pair<std::uint64_t, std::uint64_t>
predicted_and_written(const std::vector<PlannedEntry>& entries) {
    scripts::ZipLength length;
    scripts::ZipStream zip([](std::string_view) { return true; });
    for (const PlannedEntry& entry : entries) {
        if (entry.is_folder) {
            length.add_folder(entry.path);
            EXPECT_EQ(zip.add_folder(entry.path, 1'600'000'000), scripts::ZipEntryOutcome::complete);
        } else {
            length.add_file(entry.path, entry.size_bytes);
            const auto zeros = [left = entry.size_bytes](char* buffer, std::size_t size) mutable {
                const auto given = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
                std::fill_n(buffer, given, '\0');
                left -= given;
                return static_cast<std::ptrdiff_t>(given);
            };
            EXPECT_EQ(zip.add_file(entry.path, 1'600'000'000, entry.size_bytes, zeros).outcome,
                      scripts::ZipEntryOutcome::complete);
        }
    }
    EXPECT_TRUE(zip.finish());
    return {length.total_bytes(), zip.bytes_sent()};
}

// Every reader at hand agrees that `archive` holds exactly the tree below `expected` (names,
// bytes, times, UTF-8 names); `scratch` takes what the readers unpack. For archives too large to
// unpack, `unpack` = false leaves out unzip's unpacking, and unzip's test may skip one entry
// (`unzip_skips`), whose bytes zipfile still compares.
void expect_readers_agree(const fs::path& archive, const fs::path& expected, const fs::path& scratch,
                          bool unpack = true, const std::string& unzip_skips = "");

} // namespace zip_test
