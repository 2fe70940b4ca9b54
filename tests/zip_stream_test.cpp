// Tests of the streaming ZIP writer: a small tree as both readers see it, names that must not
// become entries, files that fail or change while read, a receiver that goes away, the length
// predicted before the first byte, and the Content-Disposition of the answer; on Linux, the
// program's CRC-32 against zlib's.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dlfcn.h>
#include <zlib.h>
#endif

#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "scripts/http/zip/zip_stream.h"
#include "zip_test_support.h"

namespace {

using scripts::ZipEntryOutcome;
using scripts::ZipStream;
using namespace zip_test;

// A file that gives `content` and then, with `fails_at`, an error instead of its end.
ZipStream::Reader reader_over(const std::string& content,
                              std::optional<std::size_t> fails_at = std::nullopt) {
    // The reader keeps a reference to `content`, so that string must outlive it; `offset` lives
    // inside the mutable lambda, so each call continues where the last one stopped.
    return [&content, fails_at, offset = std::size_t{0}](char* buffer,
                                                         std::size_t size) mutable -> std::ptrdiff_t {
        // Reading ends at `fails_at` when it is set, otherwise at the end of the content. For
        // example, with 300,000 bytes and `fails_at` 100,000, reads return up to 100,000 bytes in
        // total and then -1.
        const std::size_t end = fails_at.value_or(content.size());
        // Once the end is reached, a planned failure gives -1 on every later call, while a normal
        // end gives 0.
        if (offset >= end)
            return fails_at ? -1 : 0;
        // Each call copies no more than the buffer holds and no more than is left before the end.
        const std::size_t length = std::min(size, end - offset);
        std::memcpy(buffer, content.data() + offset, length);
        offset += length;
        return static_cast<std::ptrdiff_t>(length);
    };
}

TEST(ZipArchive, HoldsTheTreeAsBothReadersSeeIt) {
    ScratchFolder scratch;
    const std::string top = "Share 共有";
    const fs::path expected = scratch.path() / "expected";
    const fs::path root = expected / utf8_path(top);
    // Each file adds 86,402 seconds and each folder 3,602 to an even start, so every time stays
    // even and no two are equal.
    std::int64_t time = 1'600'000'000;
    // Names in CJK and emoji, a file over several blocks ending mid-block, an empty file, an
    // empty folder and a nested one; every time distinct and even (DOS times count in twos).
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"a/b/deep.txt", "three levels down\n"},
             {"深い.txt", "日本語のテキスト\n"},
             {"🎉 party.bin", pseudo_random_bytes(4 * scripts::zip_block_bytes + 4321, 1)},
             {"zero.txt", ""}}) {
        // `scratch.write` returns the written path, so the time is set on the file just created.
        set_unix_seconds(scratch.write(fs::path("expected") / utf8_path(top) / utf8_path(name), content),
                         time += 86'402);
    }
    fs::create_directories(root / "empty");
    // Folders get their times only after every file and the empty folder exist, because adding an
    // entry to a folder updates that folder's modification time.
    for (const fs::path& folder : {root / "a" / "b", root / "a", root / "empty", root})
        set_unix_seconds(folder, time += 3'602);

    ArchiveFile file(scratch.path() / "share.zip");
    {
        ZipStream zip(file.sink());
        // `zip_tree` returns only the outcomes that are not complete, so an empty map means every
        // entry was archived whole.
        EXPECT_TRUE(zip_tree(zip, root, top).empty());
        ASSERT_TRUE(zip.finish());
        EXPECT_FALSE(zip.is_stopped());
        EXPECT_EQ(zip.bytes_sent(), fs::file_size(scratch.path() / "share.zip"));
    }
    expect_readers_agree(file.close(), expected, scratch.path());
}

TEST(ZipArchive, RefusesNamesThatCouldLeadOutside) {
    // The list holds an empty name, an absolute path, doubled or trailing slashes, dot segments,
    // backslashes, bytes that are not valid UTF-8 and a 65,535-byte name. Elsewhere a 65,000-byte
    // name is accepted.
    const std::vector<std::string> bad_names = {"",
                                                "/etc",
                                                "a//b",
                                                "a/",
                                                "./a",
                                                "a/./b",
                                                "a/../b",
                                                "..",
                                                "a\\..\\b",
                                                {"a\0b", 3},
                                                "\xFF.txt",
                                                "\xED\xA0\x80" /* surrogate */,
                                                "\xC0\xAF" /* overlong "/" */,
                                                std::string(65'535, 'n')};
    ScratchFolder scratch;
    const fs::path expected = scratch.path() / "expected";
    // The expected tree holds only `top` and `top/ok.txt`, so any refused name that still became
    // an entry shows as unexpected in the readers' check.
    set_unix_seconds(scratch.write("expected/top/ok.txt", "fine"), 1'600'000'000);
    set_unix_seconds(expected / "top", 1'600'000'002);

    ArchiveFile file(scratch.path() / "names.zip");
    {
        ZipStream zip(file.sink());
        ASSERT_EQ(zip.add_folder("top", 1'600'000'002), ZipEntryOutcome::complete);
        const std::string content = "never read";
        int reads = 0;
        for (const std::string& name : bad_names) {
            // The failure message prints the name's size rather than the name, since several names
            // hold NUL or invalid bytes.
            EXPECT_EQ(zip.add_folder(name, 0), ZipEntryOutcome::bad_name) << name.size();
            // This reader only counts calls. `reads` staying 0 shows that names are refused before
            // any byte of the file is read.
            const auto result = zip.add_file(name, 0, content.size(), [&](char*, std::size_t) {
                ++reads;
                return std::ptrdiff_t{0};
            });
            EXPECT_EQ(result.outcome, ZipEntryOutcome::bad_name) << name.size();
        }
        EXPECT_EQ(reads, 0);
        const std::string fine = "fine";
        EXPECT_EQ(zip.add_file("top/ok.txt", 1'600'000'000, fine.size(), reader_over(fine)).outcome,
                  ZipEntryOutcome::complete);
        ASSERT_TRUE(zip.finish());
    }
    expect_readers_agree(file.close(), expected, scratch.path());
}

TEST(ZipFaults, FilesThatFailOrChangeKeepEveryEntryTrueToItsHeaders) {
    struct Case {
        std::string name;
        std::size_t announced;
        std::string content;
        std::optional<std::size_t> fails_at;
        ZipEntryOutcome outcome;
        std::size_t from_file;
        std::string archived; // the entry: what was read, zeros up to the announced size
    };
    const std::string bytes = pseudo_random_bytes(300'000, 2);
    // Every entry keeps its announced size. The failed read of 300,000 holds 100,000 read bytes
    // and 200,000 zeros; the grown file stops at its announced 100,000; the shrunk file of 200,000
    // is padded with 100,000 zeros.
    const std::vector<Case> cases = {
        {"fails.bin", 300'000, bytes, 100'000, ZipEntryOutcome::read_failed, 100'000,
         bytes.substr(0, 100'000) + std::string(200'000, '\0')},
        {"grew.bin", 100'000, bytes, std::nullopt, ZipEntryOutcome::grew, 100'000, bytes.substr(0, 100'000)},
        {"shrank.bin", 300'000, bytes.substr(0, 200'000), std::nullopt, ZipEntryOutcome::shrank, 200'000,
         bytes.substr(0, 200'000) + std::string(100'000, '\0')},
        {"steady.txt", 6, "steady", std::nullopt, ZipEntryOutcome::complete, 6, "steady"},
    };
    ScratchFolder scratch;
    const fs::path expected = scratch.path() / "expected";
    const std::int64_t time = 1'600'000'000;
    for (const Case& one : cases)
        set_unix_seconds(scratch.write("expected/top/" + one.name, one.archived), time);
    set_unix_seconds(expected / "top", time);

    ArchiveFile file(scratch.path() / "faults.zip");
    {
        ZipStream zip(file.sink());
        ASSERT_EQ(zip.add_folder("top", time), ZipEntryOutcome::complete);
        for (const Case& one : cases) {
            const auto result =
                zip.add_file("top/" + one.name, time, one.announced, reader_over(one.content, one.fails_at));
            EXPECT_EQ(result.outcome, one.outcome) << one.name;
            EXPECT_EQ(result.bytes_from_file, one.from_file) << one.name;
        }
        ASSERT_TRUE(zip.finish());
    }
    // The check also holds each local header against the central directory.
    expect_readers_agree(file.close(), expected, scratch.path());
}

TEST(ZipFaults, ReceiverThatGoesAwayStopsEverythingAtOnce) {
    // With 8 MiB to send and a sink that takes at most 1 MiB, the refusal comes in the middle of
    // the file's data.
    constexpr std::size_t accepted_limit = 1 << 20;
    std::size_t accepted = 0;
    int calls_after_refusal = 0;
    bool has_refused = false;
    int reads = 0;
    const std::string content = pseudo_random_bytes(8 << 20, 3);
    // Wrapping the reader counts every read, so the test can show that none happen after the stop.
    auto counted_reader = [&, inner = reader_over(content)](char* buffer, std::size_t size) mutable {
        ++reads;
        return inner(buffer, size);
    };
    {
        ZipStream zip([&](std::string_view block) {
            // Any call after the first refusal is counted, even one whose block would fit, because
            // the writer must not call the sink again.
            if (has_refused)
                ++calls_after_refusal;
            if (accepted + block.size() > accepted_limit) {
                has_refused = true;
                return false;
            }
            accepted += block.size();
            return true;
        });
        ASSERT_EQ(zip.add_folder("top", 0), ZipEntryOutcome::complete);
        const auto result = zip.add_file("top/big.bin", 0, content.size(), counted_reader);
        EXPECT_EQ(result.outcome, ZipEntryOutcome::stopped);
        EXPECT_TRUE(has_refused);
        // Reading stops soon after the refusal instead of running through all 8 MiB.
        EXPECT_LT(result.bytes_from_file, 2 * accepted_limit);
        const int reads_at_stop = reads;
        EXPECT_TRUE(zip.is_stopped());
        EXPECT_FALSE(zip.failure().empty());
        // Once stopped, every later add returns `stopped` without reading, `finish` fails, and
        // `bytes_sent` counts only blocks the sink accepted.
        EXPECT_EQ(zip.add_folder("top/more", 0), ZipEntryOutcome::stopped);
        EXPECT_EQ(zip.add_file("top/more.bin", 0, content.size(), counted_reader).outcome,
                  ZipEntryOutcome::stopped);
        EXPECT_FALSE(zip.finish());
        EXPECT_EQ(reads, reads_at_stop);
        EXPECT_EQ(zip.bytes_sent(), accepted);
    }
    // Not even the destructor's close reaches the sink again.
    EXPECT_EQ(calls_after_refusal, 0);
    EXPECT_LE(accepted, accepted_limit);
}

TEST(ZipFaults, SinkExceptionLeavesTheArchiveStopped) {
    int calls = 0;
    const std::string content = pseudo_random_bytes(1 << 20, 4);
    {
        // The sink throws on its first call. The exception leaves `add_file`, and `calls` staying
        // 1 shows that neither `finish` nor the destructor tries the sink again.
        ZipStream zip([&](std::string_view) -> bool {
            ++calls;
            throw std::runtime_error("connection layer failed");
        });
        EXPECT_THROW(zip.add_file("big.bin", 0, content.size(), reader_over(content)), std::runtime_error);
        EXPECT_TRUE(zip.is_stopped());
        EXPECT_FALSE(zip.finish());
    }
    EXPECT_EQ(calls, 1);
}

TEST(ZipFaults, UnfinishedArchiveNeverLooksWhole) {
    // An archive dropped before finish() (the walk failed) sends nothing more: no central
    // directory that would make the cut archive read as complete.
    for (const bool is_finished : {false, true}) {
        std::string sent;
        {
            ZipStream zip([&](std::string_view block) {
                sent += block;
                return true;
            });
            const std::string content = "small";
            zip.add_file("small.txt", 0, content.size(), reader_over(content));
            if (is_finished) {
                EXPECT_TRUE(zip.finish());
            }
        }
        // The four bytes are the signature of the end of central directory record; the string is
        // built with length 4.
        const bool has_end_record = sent.find(std::string("PK\x05\x06", 4)) != std::string::npos;
        EXPECT_EQ(has_end_record, is_finished);
    }
}

TEST(ZipLength, PredictsTheBytesWrittenExactly) {
    // A 65,000-byte folder name and a file whose name holds a 64,000-byte prefix of it test long
    // name fields.
    const std::string long_name(65'000, 'n');
    const std::string utf8_name = "Фото 共有 \xF0\x9F\x93\xB7.jpg";
    struct Case {
        std::string what;
        std::vector<PlannedEntry> entries;
    };
    std::vector<PlannedEntry> many;
    many.push_back({"many", true, 0});
    // The 70,000 files have sizes cycling through 0, 1 and 2 bytes, so empty and non-empty entries
    // alternate past the classic count.
    for (int i = 0; i < 70'000; ++i) // past the classic format's 65,535 entries
        many.push_back({"many/f" + std::to_string(i), false, static_cast<std::uint64_t>(i % 3)});
    const std::vector<Case> cases = {
        {"no entry", {}},
        {"empty folder", {{"top", true, 0}}},
        {"empty file", {{"top", true, 0}, {"top/empty", false, 0}}},
        {"one byte", {{"top/a", false, 1}}},
        {"long names", {{long_name, true, 0}, {long_name.substr(0, 64'000) + "/f", false, 100}}},
        {"UTF-8 names", {{"共有", true, 0}, {"共有/" + utf8_name, false, 300'000}}},
        {"nested",
         {{"t", true, 0},
          {"t/a", true, 0},
          {"t/a/b", true, 0},
          {"t/a/b/c.txt", false, 5},
          {"t/z", false, 7}}},
        {"more entries than the classic format counts", many},
    };
    for (const Case& one : cases) {
        const auto [predicted, written] = predicted_and_written(one.entries);
        EXPECT_EQ(predicted, written) << one.what;
    }
}

TEST(ZipDisposition, OffersTheFolderNameAsAsciiFallbackAndExactUtf8) {
    // In the quoted fallback, each non-ASCII character becomes one underscore, so the two
    // characters of "写真" give "__", and quotes, percent signs and control characters do too.
    // Spaces and semicolons stay. The `filename*` form percent-encodes the exact UTF-8 bytes,
    // including space, quote, percent and semicolon.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Photos", R"(attachment; filename="Photos.zip"; filename*=UTF-8''Photos.zip)"},
        {"写真", R"(attachment; filename="__.zip"; filename*=UTF-8''%E5%86%99%E7%9C%9F.zip)"},
        {"🎉 party", R"(attachment; filename="_ party.zip"; filename*=UTF-8''%F0%9F%8E%89%20party.zip)"},
        {R"(say "hi")", R"(attachment; filename="say _hi_.zip"; filename*=UTF-8''say%20%22hi%22.zip)"},
        {"100% sure; ok",
         R"(attachment; filename="100_ sure; ok.zip"; filename*=UTF-8''100%25%20sure%3B%20ok.zip)"},
        {"tab\there\r\n", R"(attachment; filename="tab_here__.zip"; filename*=UTF-8''tab%09here%0D%0A.zip)"},
        // Names that cannot be the archive's top entry: a drive's root, which has no name of its
        // own, a backslash an unpacker could take for a separator, and bytes that are not UTF-8.
        {"", R"(attachment; filename="folder.zip"; filename*=UTF-8''folder.zip)"},
        {R"(a\b)", R"(attachment; filename="folder.zip"; filename*=UTF-8''folder.zip)"},
        {"caf\xE9", R"(attachment; filename="folder.zip"; filename*=UTF-8''folder.zip)"},
    };
    for (const auto& [name, value] : cases)
        EXPECT_EQ(scripts::zip_content_disposition(name), value) << name;
}

#ifndef _WIN32
// libarchive takes every entry's CRC-32 from the crc32 the program defines, which must give what
// zlib's own gives: for any length, alignment and starting value, and chained over pieces.
TEST(ZipCrc, TheProgramsCrc32IsZlibs) {
    using Crc32 = uLong (*)(uLong, const Bytef*, uInt);
    // zlib is opened on its own with local symbols, so its `crc32` stays out of the global lookup
    // that finds the program's.
    void* zlib = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(zlib, nullptr) << dlerror();
    const auto zlib_crc32 = reinterpret_cast<Crc32>(dlsym(zlib, "crc32"));
    // A lookup through `RTLD_DEFAULT` gives the `crc32` that dynamic linking binds, which is the
    // one libarchive calls.
    const auto bound_crc32 = reinterpret_cast<Crc32>(dlsym(RTLD_DEFAULT, "crc32"));
    ASSERT_NE(zlib_crc32, nullptr);
    // What libarchive binds to is ours, not zlib's.
    EXPECT_EQ(bound_crc32, &crc32);
    EXPECT_NE(bound_crc32, zlib_crc32);
    // A null buffer must give the same result as zlib's whatever starting value is passed.
    EXPECT_EQ(crc32(12345, nullptr, 10), zlib_crc32(12345, nullptr, 10));

    const std::string bytes = pseudo_random_bytes((1 << 20) + 64, 7);
    const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
    std::mt19937 generator(11);
    // The lengths cover zero, small odd sizes, values just below, at and just past powers of two,
    // and one past 1 MiB.
    for (const uInt length : {0U,  1U,  2U,   3U,   7U,   15U,   16U,   17U,   31U,    63U,
                              64U, 65U, 127U, 255U, 256U, 1000U, 4095U, 4097U, 65537U, (1U << 20) + 3}) {
        // Offsets 1, 3, 7 and 13 start the data off word alignment. Every start but 0 also takes a
        // random initial value.
        for (const std::size_t start : {0, 1, 3, 7, 13}) {
            const uLong initial = start == 0 ? 0 : generator();
            EXPECT_EQ(crc32(initial, data + start, length), zlib_crc32(initial, data + start, length))
                << length << " bytes from " << start;
        }
    }
    // In pieces, as libarchive feeds it, with a starting value above 32 bits that zlib ignores.
    uLong ours = 0xABCD00000000;
    uLong theirs = ours;
    // Pieces grow as 1, 4, 13, 40, 121 and so on. The loop stops before a piece would reach the
    // end of the bytes, so the CRC is chained over many sizes of piece.
    for (std::size_t offset = 0, piece = 1; offset + piece < bytes.size();
         offset += piece, piece = piece * 3 + 1) {
        ours = crc32(ours, data + offset, static_cast<uInt>(piece));
        theirs = zlib_crc32(theirs, data + offset, static_cast<uInt>(piece));
    }
    // Only the chained results are compared, so any difference in any piece shows here.
    EXPECT_EQ(ours, theirs);
}
#endif

} // namespace
