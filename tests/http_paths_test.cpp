// Mapping of URL paths to files below the served folder: decoding, normalising, containment.
#include "scripts/http/paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "http_test_support.h"

namespace {

using scripts::MappedKind;
using scripts::UrlPathResult;
using test_support::ScratchFolder;

struct UrlCase {
    std::string target;
    UrlPathResult result;
    std::vector<std::string> components;
    bool ends_with_slash;
};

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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto url = scripts::parse_url_path(c.target);
        EXPECT_EQ(url.result, c.result);
        if (c.result == UrlPathResult::ok) {
            EXPECT_EQ(url.components, c.components);
            EXPECT_EQ(url.ends_with_slash, c.ends_with_slash);
        }
    }
    EXPECT_EQ(scripts::parse_url_path("/a?x=1&y=%20").query, "x=1&y=%20");
}

TEST(PathContainment, ComparesWholeComponents) {
    struct Case {
        std::string root, path;
        bool is_within;
    };
    const std::vector<Case> cases = {
        {"/srv/served", "/srv/served", true},       {"/srv/served", "/srv/served/a/b", true},
        {"/srv/served", "/srv/served-evil", false}, {"/srv/served", "/srv/served-evil/x", false},
        {"/srv/served", "/srv/servedx", false},     {"/srv/served", "/srv", false},
        {"/srv/served", "/etc/passwd", false},      {"/", "/anything", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scripts::is_within(c.root, c.path), c.is_within) << c.root << " " << c.path;
}

TEST(LinkBuilding, PathsStartWithOneSlashAndEncodeEverythingSpecial) {
    EXPECT_EQ(scripts::url_path_of({}, true), "/");
    EXPECT_EQ(scripts::url_path_of({"evil"}, true), "/evil/");
    EXPECT_EQ(scripts::url_path_of({"a b", "c#?%:"}, false), "/a%20b/c%23%3F%25%3A");
    EXPECT_EQ(scripts::percent_encode("\r\n\"<'>\\/\xE4\xB8\xAD"), "%0D%0A%22%3C%27%3E%5C%2F%E4%B8%AD");
    EXPECT_EQ(scripts::percent_encode("Az09-._~"), "Az09-._~");
}

// A served folder with a secret beside it, a sibling whose name extends the folder's, and links
// leading out of the folder and within it.
class FolderMapping : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch.write("secret.txt", "SECRET");
        scratch.write("served-evil/loot.txt", "LOOT");
        scratch.write("served/sub/a.txt", "A");
        scratch.write("served/top.txt", "TOP");
        const auto served = scratch.path() / "served";
        test_support::fs::create_symlink("../secret.txt", served / "out_file");
        test_support::fs::create_symlink("../served-evil", served / "out_folder");
        test_support::fs::create_symlink("/", served / "out_root");
        test_support::fs::create_symlink("sub/a.txt", served / "in_file");
        test_support::fs::create_symlink("missing", served / "dangling");
        root = scripts::os::real_path(served.string()).path;
    }

    ScratchFolder scratch;
    std::string root;
};

TEST_F(FolderMapping, NothingOutsideTheFolderIsEverReached) {
    const std::vector<std::string> targets = {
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
        "/../served-evil/loot.txt",
        "/secret.txt%00.html",
        "//../secret.txt",
        "/dangling",
        "http://host/../secret.txt",
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        const auto mapped = scripts::map_url_path(root, target);
        EXPECT_EQ(mapped.kind, MappedKind::missing);
        EXPECT_TRUE(mapped.real_path.empty());
    }
}

TEST_F(FolderMapping, FilesAndLinksInsideAreFound) {
    const auto file = scripts::map_url_path(root, "/sub/a.txt");
    EXPECT_EQ(file.kind, MappedKind::file);
    EXPECT_EQ(file.real_path, root + "/sub/a.txt");
    EXPECT_EQ(file.status.size_bytes, 1u);

    const auto link = scripts::map_url_path(root, "/in_file");
    EXPECT_EQ(link.kind, MappedKind::file);
    EXPECT_EQ(link.real_path, root + "/sub/a.txt");

    EXPECT_EQ(scripts::map_url_path(root, "/").kind, MappedKind::folder);
    EXPECT_EQ(scripts::map_url_path(root, "/sub").kind, MappedKind::folder);
    EXPECT_EQ(scripts::map_url_path(root, "/sub/../top.txt").kind, MappedKind::file);
}

} // namespace
