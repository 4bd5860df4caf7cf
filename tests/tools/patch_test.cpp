#include <filesystem>

#include <gtest/gtest.h>

#include "local/patch.h"
#include "support/temp_home.h"
#include "tool_test_util.h"

namespace fs = std::filesystem;
using namespace tools::local;
using tools::testing::call;
using tools::testing::get;
using tools::testing::in_child;
using tools::testing::names_in;
using tools::testing::put;
using tools::testing::q;

namespace {

const std::string NO_FILE = "ERR apply_patch: patch parsed but no file modified. Expected either openai-style '*** "
                            "Update File: path' or unified-diff '+++ path' header.";

class ApplyPatch : public ::testing::Test {
protected:
    qv::testing::TempHome home;
    fs::path a = home / "Documents/a.txt";
    fs::path b = home / "Documents/b.txt";
    void SetUp() override
    {
        put(a, "one\ntwo\nthree\n");
        put(b, "alpha\nbeta\n");
    }
    std::string apply(const std::string& patch) { return call(apply_patch, { { "patch", patch } }); }
};

TEST_F(ApplyPatch, HeaderStylesApplyTheSameChange)
{
    std::string update = "*** Update File: " + a.string() + "\n@@\n one\n-two\n+2\n";
    std::string unified = "--- a/" + a.string() + "\n+++ b/" + a.string() + "\n@@ -1,3 +1,3 @@\n one\n-two\n+2\n";
    for (const std::string& patch : { update, "*** Begin Patch\n" + update + "*** End Patch\n", unified,
                                      // CRLF patch lines lose their carriage returns
                                      std::string("*** Update File: " + a.string() + "\r\n@@\r\n one\r\n-two\r\n+2") }) {
        put(a, "one\ntwo\nthree\n");
        EXPECT_EQ(apply(patch), "OK apply_patch: applied") << patch;
        EXPECT_EQ(get(a), "one\n2\nthree\n") << patch;
    }
}

TEST_F(ApplyPatch, HunksAndSectionsApplyInOrder)
{
    // The second hunk is searched in what the first produced; a second section for the same
    // file reads what the first section made of it.
    EXPECT_EQ(apply("*** Update File: " + a.string() + "\n@@\n-one\n+uno\n@@\n-uno\n+eins\n*** Update File: "
                    + b.string() + "\n@@\n-beta\n+BETA\n*** Update File: " + a.string() + "\n@@\n-eins\n+1\n"),
              "OK apply_patch: applied");
    EXPECT_EQ(get(a), "1\ntwo\nthree\n");
    EXPECT_EQ(get(b), "alpha\nBETA\n");
    // Only added lines: they go to the very start.
    EXPECT_EQ(apply("*** Update File: " + b.string() + "\n@@\n+top\n"), "OK apply_patch: applied");
    EXPECT_EQ(get(b), "top\nalpha\nBETA\n");
    // First occurrence only, without a uniqueness test.
    put(a, "x\nx\n");
    EXPECT_EQ(apply("*** Update File: " + a.string() + "\n@@\n-x\n+y\n"), "OK apply_patch: applied");
    EXPECT_EQ(get(a), "y\nx\n");
}

// Nothing is written unless every section applies, whatever fails and wherever.
TEST_F(ApplyPatch, FailuresLeaveEveryFileUnchanged)
{
    std::string first = "*** Update File: " + a.string() + "\n@@\n-one\n+ONE\n";
    std::string missing = (home / "Documents/none.txt").string();
    struct Case {
        std::string patch;
        std::string expected;
    } cases[] = {
        { first + "*** Update File: " + b.string() + "\n@@\n-gamma\n+G\n",
          "ERR apply_patch: old text not found in " + q(b) + ". Aborting, no changes written." },
        { first + "*** End Patch\nstray text\n", "ERR apply_patch: malformed line: \"stray text\"" },
        { first + "*** End Patch\n@@\nstray\n", "ERR apply_patch: malformed line: \"stray\"" },
        { first + "\n", "ERR apply_patch: malformed line: \"\"" },
        { first + "\\ No newline at end of file\n", "ERR apply_patch: malformed line: \"\\\\ No newline at end of file\"" },
        { first + "*** Update File: " + missing + "\n@@\n-x\n",
          "ERR apply_patch: cannot read \"" + missing + "\": No such file or directory (os error 2)" },
        { first + "*** Update File: " + b.string() + "\n", "ERR apply_patch: no hunks in patch" },
        { first + "+++ /dev/null\n", "ERR apply_patch: file deletion via unified-diff '+++ /dev/null' not implemented" },
        { first + "*** Update File:\n", "ERR path is empty" },
        { first + "+++ b/relative/x.txt\n",
          "ERR path must be absolute (got \"relative/x.txt\"). Use the full path like C:\\Users\\you\\Documents\\file.txt" },
        { first + "*** Update File: /etc/hosts\n@@\n-x\n",
          "ERR path \"/etc/hosts\" is outside the allowed paths (Documents, Desktop, Downloads, QV workspace)" },
        // A "+++ " added line is a header; its tab and time stamp are part of the path.
        { first + "+++ " + b.string() + "\t2024-01-01\n@@\n-alpha\n",
          "ERR apply_patch: cannot read " + q(b.string() + "\t2024-01-01").replace(q(b).size() - 1, 1, "\\t") + "" },
    };
    for (const auto& c : cases) {
        std::string got = apply(c.patch);
        if (c.expected.ends_with("2024-01-01\""))
            EXPECT_TRUE(got.starts_with(c.expected.substr(0, c.expected.size() - 1))) << got;
        else
            EXPECT_EQ(got, c.expected) << c.patch;
        EXPECT_EQ(get(a), "one\ntwo\nthree\n") << c.patch;
        EXPECT_EQ(get(b), "alpha\nbeta\n") << c.patch;
    }
}

// A write that fails on any file changes no file: every new content is written and synced
// beside its file before the first one is put in place.
TEST_F(ApplyPatch, AFailedWriteChangesNoFile)
{
    const std::string big(8192, 'B');
    std::string small_a = "*** Update File: " + a.string() + "\n@@\n-one\n+ONE\n";
    std::string small_b = "*** Update File: " + b.string() + "\n@@\n-beta\n+BETA\n";
    std::string big_a = "*** Update File: " + a.string() + "\n@@\n-one\n+" + big + "\n";
    std::string big_b = "*** Update File: " + b.string() + "\n@@\n-beta\n+" + big + "\n";
    struct Case {
        std::string patch;
        fs::path failing;
    } cases[] = {
        { small_a + big_b, b },
        { big_a + small_b, a },
        // A second section makes a file too large that was fine after its first.
        { small_a + small_b + "*** Update File: " + a.string() + "\n@@\n-two\n+" + big + "\n", a },
    };
    for (const auto& c : cases) {
        std::string got = in_child([&] { return apply(c.patch); }, 4096);
        EXPECT_EQ(got, "ERR apply_patch: cannot write " + q(c.failing) + ": File too large (os error 27)");
        EXPECT_EQ(get(a), "one\ntwo\nthree\n");
        EXPECT_EQ(get(b), "alpha\nbeta\n");
        EXPECT_EQ(names_in(home / "Documents"), (std::vector<std::string> { "a.txt", "b.txt" })) << "no temporary left";
    }
    // The same patches apply whole without the limit.
    EXPECT_EQ(apply(small_a + big_b), "OK apply_patch: applied");
    EXPECT_EQ(get(a), "ONE\ntwo\nthree\n");
    EXPECT_EQ(get(b), "alpha\n" + big + "\n");
}

TEST_F(ApplyPatch, TextThatCannotMatch)
{
    put(a, "one\r\ntwo\r\n");
    EXPECT_EQ(apply("*** Update File: " + a.string() + "\n@@\n one\n-two\n+2\n"),
              "ERR apply_patch: old text not found in " + q(a) + ". Aborting, no changes written.");
    put(a, "one\ntwo");
    EXPECT_EQ(apply("*** Update File: " + a.string() + "\n@@\n one\n-two\n+2\n"),
              "ERR apply_patch: old text not found in " + q(a) + ". Aborting, no changes written.");
    // A removed line that itself begins with "-- " reads as a "--- " line and is skipped.
    put(a, "-- x\nkeep\n");
    EXPECT_EQ(apply("*** Update File: " + a.string() + "\n@@\n--- x\n-keep\n+kept\n"), "OK apply_patch: applied");
    EXPECT_EQ(get(a), "-- x\nkept\n");
}

TEST(ParsePatch, NothingToDo)
{
    qv::testing::TempHome home;
    for (std::string patch : { "", "\n", "@@\n-a\n+b\n", "*** Begin Patch\n*** End Patch\n", "*** Add File: /x\n" })
        EXPECT_EQ(call(apply_patch, { { "patch", patch } }), NO_FILE) << patch;
    EXPECT_EQ(call(apply_patch, { { "patch", 5 } }), "ERR missing required field: patch");
    EXPECT_EQ(call(apply_patch, qv::Json::array()), "ERR missing required field: patch");
}

TEST(ParsePatch, SectionsAndHunks)
{
    auto p = parse_patch("*** Update File: /x/a\n@@ ctx\n c\n-o\n+n\n@@\n@@\n+only\n+++ b//x/b\n@@\n-q\n");
    ASSERT_FALSE(p.error) << *p.error;
    ASSERT_EQ(p.sections.size(), 2u);
    EXPECT_EQ(p.sections[0].path, "/x/a");
    ASSERT_EQ(p.sections[0].hunks.size(), 2u); // an "@@" without body lines adds no hunk
    EXPECT_EQ(p.sections[0].hunks[0].old_text, "c\no\n");
    EXPECT_EQ(p.sections[0].hunks[0].new_text, "c\nn\n");
    EXPECT_EQ(p.sections[0].hunks[1].old_text, "");
    EXPECT_EQ(p.sections[0].hunks[1].new_text, "only\n");
    EXPECT_EQ(p.sections[1].path, "/x/b");
    // "*** " lines other than headers are malformed inside a hunk.
    auto bad = parse_patch("*** Update File: /x/a\n@@\n-o\n*** Bogus\n");
    EXPECT_EQ(bad.error, "apply_patch: malformed line: \"*** Bogus\"");
}

} // namespace
