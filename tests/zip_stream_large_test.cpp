// The ZIP writer where ZIP64 takes over: a sparse file over 4 GiB followed by an entry that starts
// past the 4 GiB mark, more entries than the classic format can count, and the length predicted
// for sizes and offsets at and past the 4 GiB mark. Slower than the rest (tens of seconds: zipfile
// checks every byte), so labelled zip_large.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "scripts/http/zip/zip_stream.h"
#include "zip_test_support.h"

namespace {

using namespace zip_test;

TEST(ZipLarge, FileOverFourGibAndAnEntryPastTheMark) {
    ScratchFolder scratch;
    const fs::path root = scratch.path() / "expected" / "big";
    const fs::path huge = write_sparse_over_four_gib(scratch, "expected/big/huge.bin");
    scratch.write("expected/big/tail.txt", "written after the 4 GiB mark\n");

    ArchiveFile file(scratch.path() / "big.zip");
    {
        scripts::ZipStream zip(file.sink());
        EXPECT_TRUE(zip_tree(zip, root, "big").empty());
        ASSERT_TRUE(zip.finish());
        EXPECT_GT(zip.bytes_sent(), fs::file_size(huge));
    }
    // unzip reads the whole directory, ZIP64 fields included, and tests the entry past the mark;
    // its own CRC of the 4 GiB would take half a minute more, and zipfile compares those bytes.
    expect_readers_agree(file.close(), scratch.path() / "expected", scratch.path(), false, "big/huge.bin");
}

TEST(ZipLarge, MoreEntriesThanTheClassicFormatCounts) {
    ScratchFolder scratch;
    const fs::path root = scratch.path() / "expected" / "many";
    fs::create_directories(root);
    for (int i = 0; i < 70'000; ++i)
        std::ofstream(root / ("f" + std::to_string(100'000 + i)));

    ArchiveFile file(scratch.path() / "many.zip");
    {
        scripts::ZipStream zip(file.sink());
        EXPECT_TRUE(zip_tree(zip, root, "many").empty());
        ASSERT_TRUE(zip.finish());
    }
    expect_readers_agree(file.close(), scratch.path() / "expected", scratch.path(), false);
}

TEST(ZipLarge, LengthPredictedWhereZip64TakesOver) {
    constexpr std::uint64_t max_classic = 0xFFFFFFFF;
    // Bytes of a file entry named "a" besides its data: local header, extra fields, descriptor.
    constexpr std::uint64_t file_a_overhead = 30 + 1 + 24 + 16;
    struct Case {
        std::string what;
        std::vector<PlannedEntry> entries;
    };
    const std::vector<Case> cases = {
        {"files of the largest classic size, before and past the 4 GiB mark",
         {{"a", false, max_classic}, {"b", false, max_classic}, {"c", false, 1}, {"d", true, 0}}},
        {"a file over 4 GiB, then a folder and a file past the mark",
         {{"t", true, 0}, {"t/a", false, max_classic + 1}, {"t/b", true, 0}, {"t/b/c", false, 10}}},
        {"the next entry exactly at the largest classic offset",
         {{"a", false, max_classic - file_a_overhead}, {"b", false, 2}}},
        {"the next entry one byte past it",
         {{"a", false, max_classic - file_a_overhead + 1}, {"b", false, 2}}},
    };
    for (const Case& one : cases) {
        const auto [predicted, written] = predicted_and_written(one.entries);
        EXPECT_EQ(predicted, written) << one.what;
    }
}

} // namespace
