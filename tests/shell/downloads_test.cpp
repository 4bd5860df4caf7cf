/*
 * Checks how a suggested download name becomes a plain file name and how that name is then claimed
 * in a folder. The first test feeds names straight to plain_download_name; the second calls
 * reserve_download repeatedly on one folder, so each result depends on the files left by earlier
 * calls.
 */
#include "shell/downloads.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "support/temp_home.h"

namespace qv::shell {
namespace {

namespace stdfs = std::filesystem;

TEST(Downloads, TheNameIsItsLastPlainComponent)
{
    const std::pair<std::string, std::string> cases[] = {
        {"../../victim-notes.txt", "victim-notes.txt"},
        {"a/b\\c.txt", "c.txt"},
        {".bashrc", "bashrc"},
        {"..", "download"},
        {"dir/", "download"},
        {"", "download"},
        {std::string("tab\there\x7f.txt"), "tab_here_.txt"},
        {"r\xc3\xa9sum\xc3\xa9.pdf", "r\xc3\xa9sum\xc3\xa9.pdf"},
    };
    for (const auto& [suggested, plain] : cases)
        EXPECT_EQ(plain_download_name(suggested), plain) << suggested;
    // Cut to fit a file name, never inside a character.
    std::string long_name(239, 'a');
    // The string is now 239 + 2 + 2 = 243 bytes. Both two-byte characters must go whole; half of
    // the first would be broken UTF-8.
    long_name += "\xc3\xa9\xc3\xa9";
    EXPECT_EQ(plain_download_name(long_name), std::string(239, 'a'));
}

TEST(Downloads, AFreshNameWheneverOneIsTakenAndNothingIsFollowedOrReplaced)
{
    testing::TempDir tmp;
    const auto dir = tmp / "Downloads";
    auto first = reserve_download(dir, "../report.txt");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, dir / "report.txt");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(fs::write_file_atomic(dir / "notes", "mine"));
    // A link planted under the name is taken as taken: its target is never created.
    stdfs::create_symlink(tmp / "outside.txt", dir / "link.txt");
    // Order matters: report.txt was reserved above, so the first repeat gets (1), and the file
    // that leaves pushes the second to (2).
    const std::pair<std::string, stdfs::path> cases[] = {
        {"report.txt", dir / "report (1).txt"},
        {"report.txt", dir / "report (2).txt"},
        {"notes", dir / "notes (1)"},
        {"link.txt", dir / "link (1).txt"},
    };
    for (const auto& [name, expected] : cases) {
        auto got = reserve_download(dir, name);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, expected);
        // The "?" fallback keeps an unreadable file from passing as an empty one.
        EXPECT_EQ(fs::read_file(*got).value_or("?"), "");
    }
    EXPECT_EQ(fs::read_file(dir / "notes").value_or(""), "mine");
    EXPECT_FALSE(stdfs::exists(tmp / "outside.txt"));
}

} // namespace
} // namespace qv::shell
