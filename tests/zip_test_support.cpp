// The check of an archive against the tree it should hold. On POSIX two independent readers:
// unzip (test, then unpack) and Python's zipfile (tests/zip_check.py, which also compares what
// unzip unpacked). Windows has neither under wine, so there libarchive's own reader reads it back.
#include "zip_test_support.h"

#ifdef _WIN32
#include <archive.h>
#include <archive_entry.h>
#include <windows.h>

#include "scripts/os/wide_text_win.h"
#else
#include <cstdlib>
#endif

namespace zip_test {

void set_unix_seconds(const fs::path& path, std::int64_t seconds) {
#ifdef _WIN32
    // The runtime sets times through _wutime, which cannot open a folder.
    if (fs::is_directory(path)) {
        constexpr std::int64_t unix_epoch_as_file_time = 116'444'736'000'000'000;
        const std::int64_t ticks = seconds * 10'000'000 + unix_epoch_as_file_time;
        const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        HANDLE folder = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(folder, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetFileTime(folder, nullptr, nullptr, &time));
        CloseHandle(folder);
        return;
    }
#endif
    const std::chrono::sys_seconds system_time{std::chrono::seconds(seconds)};
    fs::last_write_time(path, std::chrono::file_clock::from_sys(system_time));
}

#ifndef _WIN32

namespace {

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Runs `command` under a UTF-8 locale, so that unzip writes UTF-8 names as they are.
int run(const std::string& command) {
    return std::system(("LC_ALL=C.UTF-8 " + command).c_str());
}

} // namespace

void expect_readers_agree(const fs::path& archive, const fs::path& expected, const fs::path& scratch,
                          bool unpack, const std::string& unzip_skips) {
    const std::string skips = unzip_skips.empty() ? "" : " -x '" + unzip_skips + "'";
    EXPECT_EQ(run(PORVANE_UNZIP " -tq " + quoted(archive) + skips + " >/dev/null"), 0) << "unzip -t failed";
    std::string check = PORVANE_PYTHON3 " " PORVANE_ZIP_CHECK " " + quoted(archive) + " " + quoted(expected);
    if (unpack) {
        const fs::path unpacked = scratch / "unzipped";
        fs::remove_all(unpacked);
        ASSERT_EQ(run(PORVANE_UNZIP " -q " + quoted(archive) + " -d " + quoted(unpacked)), 0)
            << "unzip failed";
        check += " " + quoted(unpacked);
    }
    EXPECT_EQ(run(check), 0) << "zipfile found differences (printed above)";
}

#else

namespace {

struct ReaderDeleter {
    void operator()(archive* reader) const { archive_read_free(reader); }
};

std::string content_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

void expect_readers_agree(const fs::path& archive_path, const fs::path& expected, const fs::path&, bool,
                          const std::string&) {
    std::map<std::string, fs::path> wanted;
    for (const auto& item : fs::recursive_directory_iterator(expected)) {
        std::string name = utf8_of(fs::relative(item.path(), expected));
        std::replace(name.begin(), name.end(), '\\', '/');
        wanted[item.is_directory() ? name + "/" : name] = item.path();
    }
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    ASSERT_EQ(archive_read_open_filename_w(reader.get(), archive_path.wstring().c_str(), 1 << 16), ARCHIVE_OK)
        << archive_error_string(reader.get());
    archive_entry* entry = nullptr;
    std::map<std::string, bool> seen;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        // Wide, as Windows programs read names; the narrow forms go through the ANSI code page.
        const wchar_t* wide_name = archive_entry_pathname_w(entry);
        ASSERT_NE(wide_name, nullptr);
        const std::string name = scripts::os::to_utf8(wide_name);
        seen[name] = true;
        const auto found = wanted.find(name);
        if (found == wanted.end()) {
            ADD_FAILURE() << "unexpected entry " << name;
            continue;
        }
        EXPECT_EQ(archive_entry_mtime(entry), unix_seconds_of(found->second)) << name;
        if (name.ends_with('/'))
            continue;
        std::string content;
        char buffer[1 << 16];
        la_ssize_t got = 0;
        while ((got = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0)
            content.append(buffer, static_cast<std::size_t>(got));
        EXPECT_EQ(got, 0) << archive_error_string(reader.get());
        EXPECT_EQ(content, content_of(found->second)) << name;
    }
    for (const auto& [name, path] : wanted)
        EXPECT_TRUE(seen.count(name)) << "missing entry " << name;
}

#endif

} // namespace zip_test
