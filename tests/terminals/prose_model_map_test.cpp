/*
 * Checks how a workflow's source is changed before use: its model lines are rewritten, the user's
 * input becomes a goal line, and the result is written to a private copy. The first test works on
 * text alone. The others go through real files, with XDG_RUNTIME_DIR pointing to a temporary
 * folder, and read the copy back from disk.
 */
#include "terminals/prose_model_map.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/env.h"
#include "support/temp_home.h"

namespace qv::prose_model_map {
namespace {

namespace stdfs = std::filesystem;

TEST(ProseRewrite, ModelLines)
{
    // The key must be exactly `model:`, after indentation at most, so comments, list items and
    // `Model:` stay. A known name is kept, but a comment behind it makes the value unknown and
    // both are replaced. Text that isn't empty comes out with plain line feeds and a final one.
    struct Case {
        std::string in, out;
    };
    for (const auto& c : std::vector<Case> {
             { "# model: opus\n", "# model: opus\n" },
             { "  model: opus\n", "  model: brenmoor-alder\n" },
             { "model:haiku\n", "model: brenmoor-alder\n" },
             { "model: brenmoor-cedar\n", "model: brenmoor-cedar\n" },
             { "model: brenmoor-cedar # fast\n", "model: brenmoor-alder\n" },
             { "model:\n", "model: brenmoor-alder\n" },
             { "Model: opus\nmodels: opus\n- model: opus\n", "Model: opus\nmodels: opus\n- model: opus\n" },
             { "a\r\nmodel: gpt-4o\r\nb", "a\nmodel: brenmoor-alder\nb\n" },
             { "", "" },
             { "\tmodel: unknown-thing", "\tmodel: brenmoor-alder\n" },
         })
        EXPECT_EQ(rewrite_prose_source(c.in), c.out) << c.in;
    EXPECT_EQ(build_default_map().size(), 22u);
}

class ProseCopy : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::TempDir runtime;
    void SetUp() override { env::set("XDG_RUNTIME_DIR", runtime.path().string()); }
    void TearDown() override { env::unset("XDG_RUNTIME_DIR"); }

    std::string copy_of(const std::string& source, std::optional<std::string> input, const std::string& name = "daily.prose")
    {
        auto file = dir / name;
        EXPECT_TRUE(fs::write_file_atomic(file, source));
        auto copy = rewrite_to_temp_file_with_input(file, input);
        EXPECT_TRUE(copy) << (copy ? "" : copy.error().message);
        // The marker texts returned on failure match no expected content, so the caller's
        // comparison fails too.
        if (!copy)
            return "<none>";
        // The name depends on the source's file name alone, so a second copy has to replace the
        // first.
        EXPECT_EQ(*copy, runtime / ("qv-prose-" + name));
        return fs::read_file(*copy).value_or("<unreadable>");
    }
};

TEST_F(ProseCopy, GoalLinePlacementAndEscaping)
{
    // The trimmed goal goes below the leading comments and blank lines, before the first step.
    EXPECT_EQ(copy_of("# c\n\nrun x\n", "  look here  "), "# c\n\ninput goal: \"look here\"\nrun x\n");
    // Blank input counts as none and leaves the old goal alone.
    EXPECT_EQ(copy_of("input goal: \"old\"\n", "   "), "input goal: \"old\"\n");
    EXPECT_EQ(copy_of("# only\n# comments\n", "g"), "# only\n# comments\ninput goal: \"g\"\n");
    EXPECT_EQ(copy_of("", "g"), "input goal: \"g\"\n");
    // Backslash and quote each gain a backslash, while the line feed stays as it is.
    EXPECT_EQ(copy_of("a\n", "back\\\"slash\nnext"), "input goal: \"back\\\\\\\"slash\nnext\"\na\n");
    // An old goal is replaced at the top, but not after the first step.
    EXPECT_EQ(copy_of("# c\n  input goal: \"old\"\nstep\ninput goal: later\n", "new"),
              "# c\ninput goal: \"new\"\nstep\ninput goal: later\n");
}

TEST_F(ProseCopy, FreshPrivateFileNeverThroughALink)
{
    auto victim = dir / "victim";
    ASSERT_TRUE(fs::write_file_atomic(victim, "keep"));
    // The link has the very name of the copy, so writing through it would overwrite `victim`.
    stdfs::create_symlink(victim, runtime / "qv-prose-daily.prose");
    EXPECT_EQ(copy_of("model: opus\n", std::nullopt), "model: brenmoor-alder\n");
    EXPECT_EQ(fs::read_file(victim).value_or(""), "keep");
    struct stat st {};
    // lstat looks at the entry itself, where stat would follow a link.
    ASSERT_EQ(::lstat((runtime / "qv-prose-daily.prose").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProseCopy, Failures)
{
    auto missing = rewrite_to_temp_file_with_input(dir / "nope.prose", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("Couldn't read the workflow file (" + (dir / "nope.prose").string() + "): "))
        << missing.error().message;
    // The folder is not created on demand, so the write fails.
    env::set("XDG_RUNTIME_DIR", (dir / "no-such-dir").string());
    auto unwritable = write_rewritten_to_temp(dir / "x.prose", "x");
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().message, "Couldn't write the temp workflow file: No such file or directory");
}

} // namespace
} // namespace qv::prose_model_map
