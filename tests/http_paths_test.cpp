// URL paths to files below the served folder: decoding, normalising, and opening below the held
// folder without ever leaving it or reaching a hidden entry.
#include "scripts/http/protocol/paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "scripts/http/pages/picture_names.h"
#include "scripts/os/folder.h"

#include "http_test_support.h"
#include "page_test_support.h"

namespace {

namespace fs = std::filesystem;
using scripts::UrlPathResult;
using scripts::os::OpenedKind;
using test_support::ScratchFolder;

// One row of the parsing table. components and ends_with_slash are checked only when the expected
// result is ok, so refused and malformed rows leave them empty.
struct UrlCase {
    std::string target;
    UrlPathResult result;
    std::vector<std::string> components;
    bool ends_with_slash;
};

// Decoding comes before dot handling, so "/a/%2e%2e/c" gives {"c"}. An encoded slash or backslash
// is refused instead of being split. A ".." that would climb above the root is refused, not
// clamped. Traced: "/a/./b/../c" drops ".", then ".." removes "b", leaving {"a", "c"}. A query or
// fragment ends the path wherever it appears, so "/a/#frag?x" keeps only {"a"} with its slash.
TEST(UrlPathParsing, DecodesNormalisesAndRefusesWhatCouldLeaveTheRoot) {
    const std::vector<UrlCase> cases = {
        {"/", UrlPathResult::ok, {}, true},
        {"/a/b.txt", UrlPathResult::ok, {"a", "b.txt"}, false},
        {"/a/b/", UrlPathResult::ok, {"a", "b"}, true},
        {"/a%20b/%E4%B8%AD.txt", UrlPathResult::ok, {"a b", "\xE4\xB8\xAD.txt"}, false},
        {"/a/b?x=1#frag", UrlPathResult::ok, {"a", "b"}, false},
        {"/a/#frag?x", UrlPathResult::ok, {"a"}, true},
        {"//a///b//", UrlPathResult::ok, {"a", "b"}, true},
        {"/a/./b/../c", UrlPathResult::ok, {"a", "c"}, false},
        {"/a/%2e%2e/c", UrlPathResult::ok, {"c"}, false},
        {"/a/..", UrlPathResult::ok, {}, true},
        {"http://example.test/a/b", UrlPathResult::ok, {"a", "b"}, false},
        {"HTTP://example.test", UrlPathResult::ok, {}, true},
        // A double-encoded dot stays the literal name "%2e%2e".
        {"/%252e%252e/x", UrlPathResult::ok, {"%2e%2e", "x"}, false},
        // Overlong forms of "." and "/" are bytes of a name, never separators.
        {"/%c0%ae%c0%ae/x", UrlPathResult::ok, {"\xC0\xAE\xC0\xAE", "x"}, false},
        {"/..", UrlPathResult::refused, {}, false},
        {"/../secret", UrlPathResult::refused, {}, false},
        {"/a/../../secret", UrlPathResult::refused, {}, false},
        {"/%2e%2e/secret", UrlPathResult::refused, {}, false},
        {"/%2E%2E%2Fsecret", UrlPathResult::refused, {}, false},
        {"/a%2fb", UrlPathResult::refused, {}, false},
        {"/%2F%2Fevil", UrlPathResult::refused, {}, false},
        {"/\\evil", UrlPathResult::refused, {}, false},
        {"/%5Cevil", UrlPathResult::refused, {}, false},
        {"/..%5c..%5csecret", UrlPathResult::refused, {}, false},
        {"/a%00.txt", UrlPathResult::malformed, {}, false},
        {"/a%", UrlPathResult::malformed, {}, false},
        {"/a%4", UrlPathResult::malformed, {}, false},
        {"/a%zz", UrlPathResult::malformed, {}, false},
        {"a/b", UrlPathResult::malformed, {}, false},
        {"*", UrlPathResult::malformed, {}, false},
    };
    // The trace names the failing target, because one loop checks every row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto url = scripts::parse_url_path(c.target);
        EXPECT_EQ(url.result, c.result);
        if (c.result == UrlPathResult::ok) {
            EXPECT_EQ(url.components, c.components);
            EXPECT_EQ(url.ends_with_slash, c.ends_with_slash);
        }
    }
    // The query is returned as sent, still percent-encoded, so "%20" is not yet a space.
    EXPECT_EQ(scripts::parse_url_path("/a?x=1&y=%20").query, "x=1&y=%20");

    // Only paths in their canonical form keep relative links working; the rest are redirected.
    const std::vector<std::pair<std::string, bool>> canonical = {
        {"/", true},      {"/a/b", true},       {"/a/b/", true},       {"/a%2Eb/", true},
        {"/a/..", false}, {"/a/%2e%2e", false}, {"/a/./", false},      {"/a//", false},
        {"//a", false},   {"/a/./b", false},    {"/a/%2E/b?q", false}, {"/a/b/.", false},
    };
    // Each false row here needed normalising: a dot segment, plain or encoded, or a doubled slash.
    // "/a%2Eb/" stays canonical because an encoded dot inside a name is not a segment.
    for (const auto& [target, is_canonical] : canonical)
        EXPECT_EQ(scripts::parse_url_path(target).is_canonical, is_canonical) << target;
}

TEST(LinkBuilding, PathsStartWithOneSlashAndEncodeEverythingSpecial) {
    // An empty component list with the slash flag is the root. The flag adds the closing slash a
    // folder link needs.
    EXPECT_EQ(scripts::url_path_of({}, true), "/");
    EXPECT_EQ(scripts::url_path_of({"evil"}, true), "/evil/");
    // Space, '#', '?', '%' and ':' are encoded so a name cannot be read as a fragment, a query or
    // an escape.
    EXPECT_EQ(scripts::url_path_of({"a b", "c#?%:"}, false), "/a%20b/c%23%3F%25%3A");
    // Control bytes, quotes, angle brackets, both slashes and each byte of a UTF-8 character come
    // out as uppercase %XX.
    EXPECT_EQ(scripts::percent_encode("\r\n\"<'>\\/\xE4\xB8\xAD"), "%0D%0A%22%3C%27%3E%5C%2F%E4%B8%AD");
    // Letters, digits and '-', '.', '_', '~' pass through unchanged.
    EXPECT_EQ(scripts::percent_encode("Az09-._~"), "Az09-._~");
}

// A name matches only as a whole key, so "downloads" and "xdownload" miss. An encoded "=" does not
// separate key from value. A bare name yields an empty value. Among duplicates the first wins, and
// empty parts between stray '&' are skipped.
TEST(QueryParameters, TheFirstOfANameIsFoundAsSentAndOnlyWhole) {
    struct Case {
        std::string_view query;
        std::string_view name;
        std::optional<std::string_view> value;
    };
    const Case cases[] = {
        {"download=zip", "download", "zip"},
        {"sort=size&download=zip", "download", "zip"},
        {"download", "download", ""},
        {"download=a&download=zip", "download", "a"},
        {"downloads=zip&xdownload=zip", "download", std::nullopt},
        {"download%3Dzip", "download", std::nullopt},
        {"", "download", std::nullopt},
        {"&&preview=screen&", "preview", "screen"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scripts::query_parameter(c.query, c.name), c.value) << c.query;
    EXPECT_EQ(scripts::parse_preview_query("sort=name&preview=thumbnail"), scripts::PreviewSize::thumbnail);
    EXPECT_EQ(scripts::parse_preview_query("preview=screen"), scripts::PreviewSize::screen);
    // Only the exact lowercase word is accepted; "Screen" gives nullopt.
    EXPECT_EQ(scripts::parse_preview_query("preview=Screen"), std::nullopt);
}

// The ending is compared without case and only the last one counts: "x.y.jpg" passes, "a.jpg.txt"
// fails. A name that is only the ending, with or without its dot, is not a picture.
TEST(PictureNames, EndingsInAnyCaseAndNothingElse) {
    for (const char* name : {"a.jpg", "B.JPEG", "c.Png", "d.gif", "e.webp", "x.y.jpg"})
        EXPECT_TRUE(scripts::is_picture_name(name)) << name;
    for (const char* name : {"jpg", ".jpg", "a.jpg.txt", "ajpg", "a.", "a.mp4", "a.svg"})
        EXPECT_FALSE(scripts::is_picture_name(name)) << name;
    for (const char* name : {"clip.MP4", "a.webm", "b.m4v", "c.ogv"})
        EXPECT_TRUE(scripts::is_video_name(name)) << name;
    EXPECT_FALSE(scripts::is_video_name("a.mkv.txt"));
}

// A served folder with a secret beside it, a sibling whose name extends the folder's, links
// leading out of the folder and within it (relative and absolute), and hidden entries with links
// into them.
class FolderMapping : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch.write("secret.txt", "SECRET");
        scratch.write("served-evil/loot.txt", "LOOT");
        scratch.write("served/sub/a.txt", "A");
        scratch.write("served/top.txt", "TOP");
        scratch.write("served/.env", "HIDDEN");
        scratch.write("served/.ssh/id", "HIDDEN");
        scratch.write("served/sub/.hidden.txt", "HIDDEN");
        const auto served = scratch.path() / "served";
        // The canonical path lets the absolute links name real places, so they are turned away for
        // where they lead and not for a wrong spelling.
        const auto absolute = fs::canonical(scratch.path());
        fs::create_symlink("../secret.txt", served / "out_file");
        fs::create_symlink("../served-evil", served / "out_folder");
        fs::create_symlink("/", served / "out_root");
        fs::create_symlink(absolute / "secret.txt", served / "out_absolute");
        // "served-evil" begins with the served folder's name, so a check by string prefix would
        // let this file through; it must stay unreachable.
        fs::create_symlink(absolute / "served-evil/loot.txt", served / "out_look_alike");
        fs::create_symlink("sub/a.txt", served / "in_file");
        fs::create_symlink(absolute / "served/sub/a.txt", served / "in_absolute");
        fs::create_symlink("sub", served / "in_folder");
        // "up" leads back to the served folder and stays inside, while "up_twice" climbs out of
        // it.
        fs::create_symlink("..", served / "sub" / "up");
        fs::create_symlink("../..", served / "sub" / "up_twice");
        // A link to itself and a link to nothing never resolve, and must count as missing.
        fs::create_symlink("loop", served / "loop");
        fs::create_symlink("missing", served / "dangling");
        // These links point into hidden entries, so following them has to be refused even though
        // their own names are visible.
        fs::create_symlink(".ssh", served / "to_hidden_folder");
        fs::create_symlink(".env", served / "to_hidden_file");
        fs::create_symlink("sub/.hidden.txt", served / "to_hidden_deeper");
        fs::create_symlink(absolute / "served/.ssh/id", served / "to_hidden_absolute");
        // Every later open and listing starts from this held folder.
        root = scripts::os::open_served_folder(served.string());
    }

    // Both layers, as the handler uses them; malformed and refused targets count as missing.
    scripts::os::Opened open_target(std::string_view target) const {
        // A refused or malformed target returns a default Opened. The tests below expect it to
        // read as missing with no handle open.
        const auto url = scripts::parse_url_path(target);
        if (url.result != UrlPathResult::ok)
            return {};
        return scripts::os::open_below(root, url.components);
    }

    // The content of an opened file, read through its handle.
    static std::string content_of(const scripts::os::Opened& opened) {
        // pread at offset 0 leaves the file position untouched. A failed or empty read gives an
        // empty string, and 64 bytes covers every content written in SetUp.
        std::string content(64, '\0');
        const auto got = pread(opened.file.handle(), content.data(), content.size(), 0);
        content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return content;
    }

    ScratchFolder scratch;
    scripts::os::Folder root;
};

// Every target must come back missing with neither handle open. This covers climbs in any
// encoding, links leading out, and hidden names reached directly, encoded, or through a link.
TEST_F(FolderMapping, NothingOutsideTheFolderOrHiddenIsEverOpened) {
    const std::vector<std::string> targets = {
        // climbing and links that lead outside
        "/../secret.txt",
        "/..%2fsecret.txt",
        "/%2e%2e/secret.txt",
        "/%2e%2e%2fsecret.txt",
        "/%252e%252e/secret.txt",
        "/%c0%ae%c0%ae/secret.txt",
        "/..\\secret.txt",
        "/..%5csecret.txt",
        "/sub/../../secret.txt",
        "/out_file",
        "/out_folder/loot.txt",
        "/out_root/etc/passwd",
        "/out_absolute",
        "/out_look_alike",
        "/sub/up_twice/secret.txt",
        "/../served-evil/loot.txt",
        "/secret.txt%00.html",
        "//../secret.txt",
        "/dangling",
        "/loop",
        "http://host/../secret.txt",
        // hidden names, however written, and links whose way passes through one
        "/.env",
        "/%2eenv",
        "/%2Eenv",
        "/.ssh/",
        "/.ssh/id",
        "/%2essh/id",
        "/sub/.hidden.txt",
        "/sub/%2ehidden.txt",
        "/in_folder/.hidden.txt",
        "/to_hidden_folder/id",
        "/to_hidden_folder/",
        "/to_hidden_file",
        "/to_hidden_deeper",
        "/to_hidden_absolute",
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        const auto opened = open_target(target);
        EXPECT_EQ(opened.kind, OpenedKind::missing);
        EXPECT_FALSE(opened.file.is_open());
        EXPECT_FALSE(opened.folder.is_open());
    }
}

// Links are followed when their end stays below the root, whether the link is relative, absolute
// or goes through "up". For files the reported size must equal the content length; for folders
// only the open handle is checked.
TEST_F(FolderMapping, FilesFoldersAndLinksInsideAreOpened) {
    struct Case {
        std::string target;
        OpenedKind kind;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"/sub/a.txt", OpenedKind::file, "A"},
        {"/top.txt", OpenedKind::file, "TOP"},
        {"/in_file", OpenedKind::file, "A"},
        {"/in_absolute", OpenedKind::file, "A"},
        {"/in_folder/a.txt", OpenedKind::file, "A"},
        {"/sub/up/top.txt", OpenedKind::file, "TOP"},
        {"/sub/../top.txt", OpenedKind::file, "TOP"},
        {"/", OpenedKind::folder, ""},
        {"/sub", OpenedKind::folder, ""},
        {"/in_folder/", OpenedKind::folder, ""},
        {"/sub/up/", OpenedKind::folder, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto opened = open_target(c.target);
        ASSERT_EQ(opened.kind, c.kind);
        if (c.kind == OpenedKind::file) {
            EXPECT_EQ(content_of(opened), c.content);
            EXPECT_EQ(opened.status.size_bytes, c.content.size());
        } else {
            EXPECT_TRUE(opened.folder.is_open());
        }
    }
}

TEST_F(FolderMapping, ListingsShowWhatOpensAndNothingElse) {
    bool is_read = false;
    // The root listing keeps the links that open inside. It leaves out hidden names, links leading
    // out, dangling or looping links, and links into hidden entries.
    std::vector<std::string> names = test_support::visible_names(root, root, {}, is_read);
    ASSERT_TRUE(is_read);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in_absolute", "in_file", "in_folder", "sub", "top.txt"}));

    const auto sub = open_target("/sub/");
    ASSERT_EQ(sub.kind, OpenedKind::folder);
    std::vector<std::string> inside;
    bool is_up_a_folder = false;
    int error_number = 0;
    // Listing "sub" omits ".hidden.txt" and "up_twice", which leads out. "up" is kept and reported
    // as a folder, so a link is described by what it resolves to.
    ASSERT_TRUE(scripts::os::read_visible_entries(
        root, sub.folder, {"sub"},
        [&](const scripts::os::VisibleEntry& entry) {
            inside.emplace_back(entry.name);
            if (entry.name == "up")
                is_up_a_folder = entry.is_folder;
            return true;
        },
        error_number));
    std::sort(inside.begin(), inside.end());
    EXPECT_EQ(inside, (std::vector<std::string>{"a.txt", "up"}));
    EXPECT_TRUE(is_up_a_folder);
}

} // namespace
