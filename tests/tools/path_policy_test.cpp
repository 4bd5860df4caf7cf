#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/env.h"
#include "exec/checked_fs.h"
#include "exec/path_policy.h"
#include "support/temp_home.h"

#include <fcntl.h>

namespace fs = std::filesystem;
using namespace tools::exec;

namespace {

std::string err_or_value(const qv::Result<std::string>& r)
{
    return r ? *r : "ERR " + r.error().message;
}

TEST(NormalizeUserPath, Table)
{
    const std::string abs_hint = ". Use the full path like C:\\Users\\you\\Documents\\file.txt";
    struct Case {
        std::string in, out;
    } cases[] = {
        { " \n /home/ann/a.txt \t\n", "/home/ann/a.txt" },
        { "\u00a0/x\u3000", "/x" },
        { "   ", "ERR path is empty" },
        { "", "ERR path is empty" },
        { "C:\\Users\\ann\\Documents\\a.txt", "/mnt/c/Users/ann/Documents/a.txt" },
        { "d:\\\\x", "/mnt/d/x" },
        { "C:/x", "/mnt/c//x" },
        { "C:", "/mnt/c/" },
        { "1:x", "/mnt/1/x" },
        { "/", "/" },
        { "/a/../b/./c", "/a/../b/./c" }, // nothing simplified here
        { "~/Documents/a.txt", "ERR path must be absolute (got \"~/Documents/a.txt\")" + abs_hint },
        { "Documents/a.txt", "ERR path must be absolute (got \"Documents/a.txt\")" + abs_hint },
        { "a\"b", "ERR path must be absolute (got \"a\\\"b\")" + abs_hint },
        { std::string("/home/ann/Documents/a\0/../../.ssh/id", 36),
          "ERR path \"/home/ann/Documents/a\\0/../../.ssh/id\" contains a NUL byte" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(err_or_value(normalize_user_path(c.in)), c.out) << c.in;
}

TEST(LooksLikePath, Table)
{
    struct Case {
        std::string token;
        bool path;
    } cases[] = {
        { "/tmp/out.log", true }, { "/tmp", false }, { "/tmp/", true }, { "~/x", true }, { " ~ ", true },
        { "~", false }, { "C:\\temp", true }, { "c:x", false }, { "/mnt/c/work", true },
        { "/mnt/data/x.txt", false }, { "https://example.com/a.txt", false }, { "http://x.y", false },
        { "./a.txt", false }, { "-o", false }, { "/etc/passwd", false }, { "/", false }, { " / ", true },
        { "~\\x", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(looks_like_path(c.token), c.path) << c.token;
}

class RootsTest : public ::testing::Test {
protected:
    qv::testing::TempHome home;
    qv::testing::TempDir outside { "qv-outside" };

    void SetUp() override
    {
        fs::create_directories(home / "Documents/sub");
        fs::create_directories(home / ".ssh");
        fs::create_directories(outside / "dir/sub");
        std::ofstream(outside / "secret.txt") << "s";
        std::ofstream(home / "Documents/in.txt") << "i";
        fs::create_symlink(outside / "secret.txt", home / "Documents/to_file");
        fs::create_symlink(outside / "dir", home / "Documents/to_dir");
        fs::create_symlink(outside / "dir/sub", home / "Documents/link");
        fs::create_symlink(outside / "newfile", home / "Documents/dangling");
        fs::create_symlink("in.txt", home / "Documents/rel_inside");
        fs::create_symlink("loop_b", home / "Documents/loop_a");
        fs::create_symlink("loop_a", home / "Documents/loop_b");
    }

    std::string h(const std::string& rel) const { return (home.path() / rel).string(); }
    std::string o(const std::string& rel) const { return (outside.path() / rel).string(); }
};

// Each path is either allowed (resolving to `target`) or refused with `target` in the text.
TEST_F(RootsTest, ResolvesLikeTheKernel)
{
    struct Case {
        std::string path;
        bool allowed;
        std::string target;
    } cases[] = {
        { h("Documents"), true, h("Documents") },
        { h("Documents/"), true, h("Documents") },
        { h("Documents//sub///"), true, h("Documents/sub") },
        { h("Desktop/x.png"), true, h("Desktop/x.png") }, // root not there: literal text
        { h(".local/share/quorvane/workspace/notes/a.md"), true, h(".local/share/quorvane/workspace/notes/a.md") },
        { h("Documents/new/deeper/file.txt"), true, h("Documents/new/deeper/file.txt") },
        { h("Documents/rel_inside"), true, h("Documents/in.txt") },
        { h("Documents/loop_a"), true, h("Documents/loop_a") }, // unresolvable, and never followed later
        { h("Documents/" + std::string(300, 'n')), true, h("Documents/" + std::string(300, 'n')) },
        { h(".ssh/config"), false, h(".ssh/config") },
        { h("Documents2/a"), false, h("Documents2/a") },
        { "/etc/passwd", false, "/etc/passwd" },
        { h("Documents/../.ssh/config"), false, h(".ssh/config") },
        { h("Documents/to_file"), false, o("secret.txt") },
        { h("Documents/to_dir/x"), false, o("dir/x") },
        { h("Documents/dangling"), false, o("newfile") },
        // ".." applies to where the link led, not to the text before it.
        { h("Documents/link/../x"), false, o("dir/x") },
        { h("Documents/missing/../../.ssh/key"), false, h(".ssh/key") },
        // A created "missing" directory's ".." is Documents again, so the link is followed.
        { h("Documents/missing/../to_dir/x"), false, o("dir/x") },
        { h("Documents/in.txt/../to_file"), false, o("secret.txt") },
    };
    for (const auto& c : cases) {
        auto r = assert_path_allowed(c.path);
        if (c.allowed) {
            ASSERT_TRUE(r) << c.path << ": " << r.error().message;
            EXPECT_EQ(r->text(), c.target) << c.path;
        } else {
            ASSERT_FALSE(r) << c.path << " resolved to " << r->text();
            EXPECT_EQ(r.error().message,
                      "path \"" + c.target
                          + "\" is outside the allowed paths (Documents, Desktop, Downloads, QV workspace)")
                << c.path;
        }
    }
}

TEST_F(RootsTest, RootThatIsASymlinkCoversItsTarget)
{
    fs::create_symlink(outside / "dir", home / "Desktop");
    auto r = assert_path_allowed(h("Desktop/sub/a.txt"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text(), o("dir/sub/a.txt"));
    EXPECT_TRUE(assert_path_allowed(o("dir/a.txt")));
    EXPECT_FALSE(assert_path_allowed(o("secret.txt")));
}

TEST_F(RootsTest, RootsFollowHome)
{
    EXPECT_EQ(allowed_roots(), (std::vector<std::string> { h(".local/share/quorvane/workspace"), h("Documents"), h("Desktop"), h("Downloads") }));

    qv::env::unset("HOME");
    auto roots = allowed_roots();
    EXPECT_EQ(roots[0], "//.local/share/quorvane/workspace");
    EXPECT_EQ(roots[1], "//Documents");
    EXPECT_TRUE(assert_path_allowed("/Documents/x"));
    EXPECT_FALSE(assert_path_allowed(h("Documents/in.txt")));
    qv::env::set("HOME", home.path().string());
}

// A name with a backslash beside the home folder is just a name on Linux, never a root.
TEST_F(RootsTest, BackslashFormsAreNoRoots)
{
    std::string backslash_root = home.path().string() + "\\Documents";
    fs::create_directories(backslash_root);
    EXPECT_FALSE(assert_path_allowed(backslash_root + "/x"));
    EXPECT_FALSE(assert_path_allowed(home.path().parent_path().string() + "/other\\Documents/x"));
}

// The target is checked once; if a name on the way is swapped for a link afterwards, the
// operation fails instead of following it.
TEST_F(RootsTest, SwappedForSymlinkAfterCheckIsNotFollowed)
{
    auto file_check = assert_path_allowed(h("Documents/sub/f.txt"));
    ASSERT_TRUE(file_check);
    std::ofstream(home / "Documents/sub/f.txt") << "mine";
    fs::remove(home / "Documents/sub/f.txt");
    fs::create_symlink(outside / "secret.txt", home / "Documents/sub/f.txt");
    auto fd = open_checked(*file_check, O_WRONLY | O_TRUNC);
    ASSERT_FALSE(fd);
    EXPECT_EQ(fd.error().message, "Too many levels of symbolic links (os error 40)");

    auto dir_check = assert_path_allowed(h("Documents/sub/g.txt"));
    ASSERT_TRUE(dir_check);
    fs::remove_all(home / "Documents/sub");
    fs::create_symlink(outside / "dir", home / "Documents/sub");
    auto parent = open_parent(*dir_check, /*create_missing=*/true);
    EXPECT_FALSE(parent);
    EXPECT_FALSE(fs::exists(outside / "dir/g.txt"));

    std::ifstream in(outside / "secret.txt");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "s");
}

} // namespace
