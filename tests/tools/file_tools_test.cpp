#include <filesystem>

#include <gtest/gtest.h>

#include "local/file_tools.h"
#include "support/temp_home.h"
#include "tool_test_util.h"

namespace fs = std::filesystem;
using namespace tools::local;
using tools::testing::call;
using tools::testing::get;
using tools::testing::put;
using tools::testing::q;
using qv::Json;

namespace {

class FileTools : public ::testing::Test {
protected:
    qv::testing::TempHome home;
    qv::testing::TempDir outside { "qv-outside" };
    fs::path docs = home / "Documents";
    void SetUp() override { fs::create_directories(docs); }
};

TEST_F(FileTools, ReadFileLimitsAndErrors)
{
    put(docs / "mb.txt", std::string(1048576, 'a'));
    put(docs / "over.txt", std::string(1048577, 'a'));
    put(docs / "bad.txt", "ok \xff\xfe");
    put(docs / "small.txt", "hello");
    fs::create_directories(docs / "dir");
    std::string p = (docs / "small.txt").string();
    struct Case {
        Json params;
        std::string expected;
    } cases[] = {
        { { { "path", (docs / "mb.txt").string() } }, "OK " + std::string(1048576, 'a') },
        { { { "path", (docs / "over.txt").string() } }, "ERR read_file: file is 1048577 bytes, exceeds max_bytes=1048576" },
        { { { "path", p }, { "max_bytes", 5 } }, "OK hello" },
        { { { "path", p }, { "max_bytes", 4 } }, "ERR read_file: file is 5 bytes, exceeds max_bytes=4" },
        { { { "path", p }, { "max_bytes", 0 } }, "ERR read_file: file is 5 bytes, exceeds max_bytes=0" },
        // Not a non-negative integer: the default applies.
        { { { "path", (docs / "over.txt").string() }, { "max_bytes", -1 } },
          "ERR read_file: file is 1048577 bytes, exceeds max_bytes=1048576" },
        { { { "path", (docs / "over.txt").string() }, { "max_bytes", 1.5 } },
          "ERR read_file: file is 1048577 bytes, exceeds max_bytes=1048576" },
        { { { "path", (docs / "over.txt").string() }, { "max_bytes", "2000000" } },
          "ERR read_file: file is 1048577 bytes, exceeds max_bytes=1048576" },
        { { { "path", p }, { "max_bytes", Json::parse("18446744073709551615") } }, "OK hello" },
        // 2^64 no longer fits: read as a float, so the default applies.
        { { { "path", (docs / "over.txt").string() }, { "max_bytes", Json::parse("18446744073709551616") } },
          "ERR read_file: file is 1048577 bytes, exceeds max_bytes=1048576" },
        { { { "path", (docs / "dir").string() } }, "ERR read_file: cannot read " + q(docs / "dir") + ": Is a directory (os error 21)" },
        { { { "path", (docs / "bad.txt").string() } }, "ERR read_file: file is not valid UTF-8" },
        { { { "path", (docs / "none.txt").string() } },
          "ERR read_file: cannot stat " + q(docs / "none.txt") + ": No such file or directory (os error 2)" },
        { Json::array({ 1 }), "ERR missing required field: path" },
        { { { "path", 7 } }, "ERR missing required field: path" },
        { { { "path", "/etc/hosts" } },
          "ERR path \"/etc/hosts\" is outside the allowed paths (Documents, Desktop, Downloads, QV workspace)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(read_file, c.params).substr(0, 300), c.expected.substr(0, 300)) << c.params.dump().substr(0, 200);
}

TEST_F(FileTools, WriteFile)
{
    fs::path deep = docs / "new/sub/file.txt";
    EXPECT_EQ(call(write_file, { { "path", deep.string() }, { "content", "abc" } }), "OK wrote 3 bytes to " + q(deep));
    EXPECT_EQ(get(deep), "abc");
    EXPECT_EQ(call(write_file, { { "path", deep.string() }, { "content", "" } }), "OK wrote 0 bytes to " + q(deep));
    EXPECT_EQ(get(deep), "");

    std::string max(10485760, 'x');
    EXPECT_EQ(call(write_file, { { "path", (docs / "max.txt").string() }, { "content", max } }),
              "OK wrote 10485760 bytes to " + q(docs / "max.txt"));
    // One byte over fails before the (also bad) path is looked at.
    EXPECT_EQ(call(write_file, { { "path", "relative" }, { "content", max + "x" } }),
              "ERR write_file: content exceeds 10 MB limit");
    EXPECT_EQ(call(write_file, { { "path", deep.string() } }), "ERR missing required field: content");
    EXPECT_EQ(call(write_file, { { "path", docs.string() }, { "content", "x" } }),
              "ERR write_file: cannot write to " + q(docs) + ": Is a directory (os error 21)");
}

TEST_F(FileTools, WriteFileNeverFollowsALinkOut)
{
    put(outside / "secret.txt", "s");
    fs::create_symlink(outside / "secret.txt", docs / "to_file");
    fs::create_symlink(outside.path(), docs / "to_dir");
    fs::create_symlink(outside / "created.txt", docs / "dangling");
    fs::create_symlink("loop_b", docs / "loop_a");
    fs::create_symlink("loop_a", docs / "loop_b");
    for (std::string rel : { "to_file", "to_dir/x.txt", "dangling", "to_dir/../x.txt" })
        EXPECT_TRUE(call(write_file, { { "path", (docs / rel).string() }, { "content", "pwned" } })
                        .starts_with("ERR path \""))
            << rel;
    EXPECT_EQ(call(write_file, { { "path", (docs / "loop_a").string() }, { "content", "x" } }),
              "ERR write_file: cannot write to " + q(docs / "loop_a") + ": Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(call(write_file, { { "path", (docs / "loop_a/x").string() }, { "content", "x" } })
                    .starts_with("ERR write_file: cannot create parent dir: "));
    EXPECT_EQ(get(outside / "secret.txt"), "s");
    EXPECT_FALSE(fs::exists(outside / "created.txt"));
    EXPECT_FALSE(fs::exists(outside / "x.txt"));
    // A very long name is refused by the system, not mistaken for something else.
    EXPECT_EQ(call(write_file, { { "path", (docs / std::string(300, 'n')).string() }, { "content", "x" } }),
              "ERR write_file: cannot write to " + q(docs / std::string(300, 'n')) + ": File name too long (os error 36)");
}

TEST_F(FileTools, EditFile)
{
    fs::path f = docs / "e.txt";
    struct Case {
        std::string before;
        std::string old_text, new_text;
        std::string expected_result;
        std::string after;
    } cases[] = {
        { "one two", "two", "2", "OK edited " + q(f) + ": replaced 3 characters with 1 characters", "one 2" },
        { "caf\u00e9", "\u00e9", "e", "OK edited " + q(f) + ": replaced 2 characters with 1 characters", "cafe" },
        { "aa aa", "aa", "b", "ERR edit_file: old_text appears 2 times in " + q(f) + ". Provide a more specific snippet.", "aa aa" },
        { "aaa", "aa", "b", "OK edited " + q(f) + ": replaced 2 characters with 1 characters", "ba" }, // no overlaps
        { "abc", "x", "y", "ERR edit_file: old_text not found in " + q(f) + ". The file may have changed.", "abc" },
        { "", "", "new", "OK edited " + q(f) + ": replaced 0 characters with 3 characters", "new" },
        { "h\u00e9", "", "x", "ERR edit_file: old_text appears 3 times in " + q(f) + ". Provide a more specific snippet.", "h\u00e9" },
    };
    for (const auto& c : cases) {
        put(f, c.before);
        EXPECT_EQ(call(edit_file, { { "path", f.string() }, { "old_text", c.old_text }, { "new_text", c.new_text } }),
                  c.expected_result);
        EXPECT_EQ(get(f), c.after);
    }
    put(f, "\xff");
    EXPECT_EQ(call(edit_file, { { "path", f.string() }, { "old_text", "a" }, { "new_text", "b" } }),
              "ERR edit_file: cannot read " + q(f) + ": stream did not contain valid UTF-8");
    EXPECT_EQ(call(edit_file, { { "path", f.string() }, { "new_text", "b" } }), "ERR missing required field: old_text");
}

TEST_F(FileTools, ListDir)
{
    fs::create_directories(docs / "empty");
    EXPECT_EQ(call(list_dir, { { "path", (docs / "empty").string() } }), "OK ");
    fs::create_directories(docs / "d/sub");
    put(docs / "d/notes.txt", "12345");
    fs::create_symlink(docs / "d/sub", docs / "d/link");
    std::string listing = call(list_dir, { { "path", (docs / "d").string() } });
    std::string link_size = std::to_string(fs::read_symlink(docs / "d/link").string().size());
    EXPECT_NE(listing.find("[dir] sub"), std::string::npos) << listing;
    EXPECT_NE(listing.find("[file] notes.txt (5 bytes)"), std::string::npos) << listing;
    EXPECT_NE(listing.find("[file] link (" + link_size + " bytes)"), std::string::npos) << listing;
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2);
    EXPECT_FALSE(listing.ends_with("\n"));
    EXPECT_EQ(call(list_dir, { { "path", (docs / "d").string() }, { "max_entries", 0 } }), "OK ");
    put(docs / "u/bad\xffname", "");
    EXPECT_EQ(call(list_dir, { { "path", (docs / "u").string() } }), "OK [file] bad\ufffdname (0 bytes)");
    std::string one = call(list_dir, { { "path", (docs / "d").string() }, { "max_entries", 1 } });
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 0);
    EXPECT_EQ(call(list_dir, { { "path", (docs / "d/notes.txt").string() } }),
              "ERR list_dir: cannot read " + q(docs / "d/notes.txt") + ": Not a directory (os error 20)");
}

TEST_F(FileTools, RememberFactTakesAnything)
{
    for (const Json& p : { Json::object(), Json(42), Json::array() })
        EXPECT_EQ(call(remember_fact, p), "OK remember_fact: stored locally (not yet synced to VORA)");
}

} // namespace
