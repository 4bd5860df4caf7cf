// The workspace's file browser, memory files and attachments inbox, on real files in a
// temporary HOME.

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/env.h"
#include "support/temp_home.h"
#include "workspace/attachments.h"
#include "workspace/file_browser.h"
#include "workspace/memory_files.h"
#include "workspace/workspace_root.h"

namespace qv::workspace {
namespace {

namespace stdfs = std::filesystem;

// Creates missing parent folders and replaces old content. The stream is a temporary that closes
// at the end of the statement, so the data is in the file before the caller goes on.
void write(const stdfs::path& p, std::string_view data)
{
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Makes a file of an exact size without writing its bytes; they read as zeros. This keeps the
// tests at the megabyte limits cheap.
void sized(const stdfs::path& p, uint64_t size)
{
    stdfs::create_directories(p.parent_path());
    // resize_file needs an existing file, and emptying it first clears what an earlier size left
    // behind.
    std::ofstream(p, std::ios::binary).close();
    stdfs::resize_file(p, size);
}

// Calls the workspace functions directly, without a shell. docs and ws are built from home, so
// home must stay declared first. SetUp makes Documents but not the workspace, since several tests
// check what happens without it.
class Workspace : public ::testing::Test {
protected:
    testing::TempHome home;
    stdfs::path docs = home / "Documents";
    stdfs::path ws = home / ".didideza" / "workspace";
    void SetUp() override
    {
        env::unset("QUORVANE_WORKSPACE");
        env::unset("USERPROFILE");
        stdfs::create_directories(docs);
    }
    // The hook outlives a single test and its lambdas refer to that test's locals, so it is
    // cleared here even when an ASSERT ended the test early.
    void TearDown() override { after_examine_for_tests({}); }
    std::string q(const stdfs::path& p) { return fmt::format("\"{}\"", p.string()); }
};

TEST_F(Workspace, RootFromEnvironment)
{
    EXPECT_EQ(workspace_root().value(), ws);
    // An empty value counts as not set, so the root falls back to the home folder.
    env::set("QUORVANE_WORKSPACE", "");
    EXPECT_EQ(workspace_root().value(), ws);
    // A value that is not empty is taken as it stands: it stays relative and keeps its trailing
    // space.
    env::set("QUORVANE_WORKSPACE", "rel/ws ");
    EXPECT_EQ(workspace_root().value(), stdfs::path("rel/ws "));
    env::unset("QUORVANE_WORKSPACE");
    // HOME is still set at this point, so the result shows that USERPROFILE wins over it.
    env::set("USERPROFILE", "/u");
    EXPECT_EQ(workspace_root().value(), stdfs::path("/u/.didideza/workspace"));
    env::unset("USERPROFILE");
    env::unset("HOME");
    EXPECT_EQ(workspace_root().error().message, "could not resolve workspace root (no HOME or USERPROFILE)");
}

TEST_F(Workspace, ListingOrderKindsAndErrors)
{
    stdfs::create_directories(docs / "A");
    write(docs / "b.txt", "bb");
    write(docs / "a.md", "a");
    write(docs / ".hidden", "");
    write(docs / "Écrit.txt", "x");
    // A link to a folder is listed with kind "file": the entry is judged as itself and not by
    // where it leads.
    stdfs::create_directory_symlink(docs / "A", docs / "linkdir");
    // The line break at the end is trimmed before use, and the returned path no longer has it.
    auto list = list_dir(docs.string() + "\n");
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(list->path, docs.string());
    std::vector<std::string> names;
    for (const auto& e : list->entries)
        names.push_back(e.name + ":" + e.kind);
    // Folders come first, then the rest by name. "Écrit.txt" is last because its first UTF-8 byte,
    // 0xC3, is above every ASCII letter.
    EXPECT_EQ(names, (std::vector<std::string> { "A:dir", ".hidden:file", "a.md:file", "b.txt:file", "linkdir:file", "Écrit.txt:file" }));
    EXPECT_EQ(list->entries[3].size, 2u);
    EXPECT_EQ(list->entries[3].path, (docs / "b.txt").string());

    EXPECT_EQ(list_dir((docs / "b.txt").string()).error().message,
              fmt::format("cannot read {}: Not a directory (os error 20)", q(docs / "b.txt")));
    // Blanks are trimmed first, so two spaces are reported as an empty path rather than a relative
    // one.
    EXPECT_EQ(list_dir("  ").error().message, "path error: path is empty");
    EXPECT_TRUE(list_dir("relative").error().message.starts_with("path error: path must be absolute (got \"relative\")"));
    auto empty = list_dir((docs / "A").string());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());
}

// Links and ".." are judged where they lead, by the local tools' own policy.
TEST_F(Workspace, PathsOutsideTheRootsAreRefused)
{
    // The file lies in the home folder itself, which is not one of the allowed roots; Downloads
    // is.
    write(home / "secret.txt", "s");
    write(home / "Downloads" / "ok.txt", "fine");
    stdfs::create_symlink(home / "secret.txt", docs / "to-secret");
    stdfs::create_symlink(home / "Downloads" / "ok.txt", docs / "to-ok");
    struct Case {
        std::string path;
        std::string error; // empty: allowed
    };
    // The message names the file the path leads to, not the link or the ".." form that was asked
    // for, so one text fits both refused cases.
    const std::string outside = fmt::format("path {} is outside the allowed paths (Documents, Desktop, Downloads, QV workspace)",
                                            q(home / "secret.txt"));
    const Case cases[] = {
        { (docs / "to-secret").string(), outside },
        { (docs / ".." / "secret.txt").string(), outside },
        { (docs / "to-ok").string(), "" },
        { (docs / ".." / "Downloads" / "ok.txt").string(), "" },
    };
    for (const auto& c : cases) {
        auto read = read_file(c.path, std::nullopt);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << c.path << ": " << read.error().message;
            EXPECT_EQ(read->content, "fine");
        } else {
            ASSERT_FALSE(read) << c.path;
            EXPECT_EQ(read.error().message, c.error);
            // Listing and opening must refuse with the same words as reading, although the target
            // is a file that list_dir could not list anyway: the policy check comes first.
            EXPECT_EQ(list_dir(c.path).error().message, c.error);
            EXPECT_EQ(open_externally(c.path).error().message, c.error);
        }
    }
}

TEST_F(Workspace, ReadFileLimits)
{
    const uint64_t L = READ_FILE_DEFAULT_LIMIT;
    // Sizes on both sides of the limit. At L the file is returned whole and not marked; at L + 1
    // the content has L bytes, bytes says L + 1 and truncated is set.
    for (uint64_t size : { L - 1, L, L + 1, 2 * L }) {
        sized(docs / "f.txt", size);
        auto r = read_file((docs / "f.txt").string(), std::nullopt);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->content.size(), std::min(size, L)) << size;
        EXPECT_EQ(r->bytes, size);
        EXPECT_EQ(r->truncated, size > L) << size;
    }
    write(docs / "ten.txt", "0123456789");
    // Zero is a real limit and does not mean "no limit": nothing is returned, and truncated is set
    // because ten bytes were left out.
    auto zero = read_file((docs / "ten.txt").string(), 0);
    EXPECT_EQ(zero->content, "");
    EXPECT_TRUE(zero->truncated);
    write(docs / "empty.txt", "");
    // Nothing was left out of an empty file, so even a limit of 0 does not mark it as truncated.
    EXPECT_FALSE(read_file((docs / "empty.txt").string(), 0)->truncated);
    // A character cut by the limit becomes one replacement character.
    write(docs / "e.txt", "ab\xc3\xa9");
    // The text is four bytes and the limit keeps three, which splits the two-byte character. Its
    // lone first byte turns into U+FFFD, so the content is valid UTF-8 but five bytes long, more
    // than the limit.
    EXPECT_EQ(read_file((docs / "e.txt").string(), 3)->content, "ab\xef\xbf\xbd");
    EXPECT_EQ(read_file(docs.string(), std::nullopt).error().message, fmt::format("{} is a directory", q(docs)));
    EXPECT_EQ(read_file((docs / "nope").string(), std::nullopt).error().message,
              fmt::format("cannot stat {}: No such file or directory (os error 2)", q(docs / "nope")));
}

// What was examined bounds what is read: a file growing in between is answered from its
// examined size, and one that shrank from what is left.
TEST_F(Workspace, FileChangingBetweenExamineAndRead)
{
    auto f = docs / "grow.txt";
    write(f, "12345");
    // The hook runs after the file's size is taken and before its content is read, which makes the
    // race repeatable. Here 100 bytes are added in that gap, and the answer still describes the
    // five bytes examined.
    after_examine_for_tests([&] { std::ofstream(f, std::ios::app) << std::string(100, 'x'); });
    auto r = read_file(f.string(), std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->content, "12345");
    EXPECT_EQ(r->bytes, 5u);
    EXPECT_FALSE(r->truncated);

    auto png = docs / "grow.png";
    write(png, "PNG");
    auto img = read_image(png.string());
    ASSERT_TRUE(img);
    EXPECT_EQ(img->bytes, 3u);
    EXPECT_EQ(base64::decode_to_string(img->data_base64).value(), "PNG");

    write(f, "123456789");
    // The opposite case: nine bytes are examined and two remain. The content is what could be
    // read, while bytes keeps the examined size.
    after_examine_for_tests([&] { stdfs::resize_file(f, 2); });
    r = read_file(f.string(), std::nullopt);
    EXPECT_EQ(r->content, "12");
    EXPECT_EQ(r->bytes, 9u);
}

TEST_F(Workspace, ImageLimitsAndTypes)
{
    const uint64_t L = IMAGE_MAX_BYTES;
    for (uint64_t size : { L - 1, L }) {
        sized(docs / "p.png", size);
        auto r = read_image((docs / "p.png").string());
        ASSERT_TRUE(r) << size;
        EXPECT_EQ(r->bytes, size);
        EXPECT_EQ(r->mime, "image/png");
        // Base64 turns each started group of three bytes into four characters. For 5242880 bytes
        // that is 1747627 groups and 6990508 characters.
        EXPECT_EQ(r->data_base64.size(), (size + 2) / 3 * 4);
    }
    // One byte over the cap is refused, while the loop above shows that the cap itself is allowed.
    sized(docs / "p.png", L + 1);
    EXPECT_EQ(read_image((docs / "p.png").string()).error().message, "image too large: 5242881 bytes (cap 5242880 bytes)");
    // The size is checked before the type.
    sized(docs / "big.xyz", L + 1);
    EXPECT_EQ(read_image((docs / "big.xyz").string()).error().message, "image too large: 5242881 bytes (cap 5242880 bytes)");
    // The extension is compared without regard to case. The refusals below show it in lower case,
    // and a name without one leaves just the dot.
    write(docs / "photo.JPG", "j");
    EXPECT_EQ(read_image((docs / "photo.JPG").string())->mime, "image/jpeg");
    write(docs / "notes", "n");
    EXPECT_EQ(read_image((docs / "notes").string()).error().message, "unsupported image extension: .");
    write(docs / "a.TIFF", "n");
    EXPECT_EQ(read_image((docs / "a.TIFF").string()).error().message, "unsupported image extension: .tiff");
}

TEST_F(Workspace, MemoryFilesListing)
{
    // A missing workspace is an empty list and not an error. Once the folder exists, the six fixed
    // names appear with size 0 and no time, even though none has been written.
    EXPECT_TRUE(list_memory_files()->empty());
    stdfs::create_directories(ws);
    auto list = list_memory_files();
    ASSERT_EQ(list->size(), 6u);
    EXPECT_EQ((*list)[0].name, "MEMORY.md");
    EXPECT_EQ((*list)[5].rel_path, "TOOLS.md");
    EXPECT_EQ((*list)[0].size_bytes, 0u);
    EXPECT_FALSE((*list)[0].modified_at);

    write(ws / "USER.md", "user");
    // A time with a fraction of 0.9 seconds: the listing must cut it to 07:08:09 and not round up
    // to :10.
    struct timespec times[2] = { { 1709622489, 900000000 }, { 1709622489, 900000000 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, (ws / "USER.md").c_str(), times, 0), 0);
    write(ws / "memory" / "a.md", "a");
    write(ws / "memory" / "b.MD", "b");
    write(ws / "memory" / "c.txt", "c");
    // A folder whose name ends in .md is not a memory file. Of the four entries here two count,
    // a.md and b.MD, which makes 6 + 2 = 8.
    stdfs::create_directories(ws / "memory" / "d.md");
    list = list_memory_files();
    ASSERT_EQ(list->size(), 8u);
    EXPECT_EQ((*list)[1].modified_at, "2024-03-05T07:08:09Z");
    EXPECT_EQ((*list)[1].size_bytes, 4u);
    // The files of the memory folder follow the fixed ones, and b.MD stands ahead of a.md, so they
    // are not in ascending order of name.
    EXPECT_EQ((*list)[6].rel_path, "memory/b.MD");
    EXPECT_EQ((*list)[7].name, "a.md");
    EXPECT_FALSE((*list)[7].core);
    EXPECT_EQ((*list)[7].abs_path, (ws / "memory" / "a.md").string());

    stdfs::remove_all(ws / "memory");
    // A missing memory folder was accepted above, but a plain file in its place is reported as an
    // error.
    write(ws / "memory", "not a folder");
    EXPECT_EQ(list_memory_files().error().message, "read memory/: Not a directory (os error 20)");
}

TEST_F(Workspace, MemoryFileChecks)
{
    EXPECT_EQ(read_memory_file("USER.md").error().message,
              "workspace root does not exist: No such file or directory (os error 2)");
    write(ws / "USER.md", "hello");
    write(home / ".didideza" / "outside.md", "out");
    EXPECT_EQ(read_memory_file("USER.md").value(), "hello");
    EXPECT_EQ(read_memory_file((ws / "USER.md").string()).value(), "hello");
    // No notes.txt exists, so this answer shows that the extension is checked before the file is
    // looked for.
    EXPECT_EQ(read_memory_file("notes.txt").error().message, "refusing to touch non-markdown file: .txt");
    EXPECT_EQ(read_memory_file("README").error().message, "refusing to touch file without extension");
    // The file exists and is Markdown; it is refused for where it lies once ".." has been
    // resolved.
    EXPECT_EQ(read_memory_file("../outside.md").error().message,
              fmt::format("path escapes workspace root ({} not under {})", (home / ".didideza" / "outside.md").string(), ws.string()));
    // The byte 0xFF cannot occur in UTF-8. A memory file with bad text is an error, unlike in
    // read_file, which puts in a replacement character; saving such a replaced text would change
    // the file.
    write(ws / "bad.md", "\xff");
    EXPECT_TRUE(read_memory_file("bad.md").error().message.starts_with(fmt::format("read {}: ", (ws / "bad.md").string())));
}

// A listed file not written yet opens empty and its first save creates it; a new name is
// only taken in a folder of the workspace that exists, where nothing (not even a dangling
// link) stands at it.
TEST_F(Workspace, MemoryFilesNotWrittenYet)
{
    stdfs::create_directories(ws);
    EXPECT_EQ(read_memory_file("SOUL.md").value(), "");
    ASSERT_TRUE(write_memory_file("SOUL.md", "new soul"));
    EXPECT_EQ(fs::read_file(ws / "SOUL.md").value(), "new soul");
    ASSERT_TRUE(write_memory_file((ws / "NEW.md").string(), "x"));
    EXPECT_EQ(read_memory_file("NEW.md").value(), "x");

    const std::string not_found = "file not found: No such file or directory (os error 2)";
    // The link's target does not exist. Writing through it would create a file outside the
    // workspace, so the name is refused although USER.md is one of the listed files.
    stdfs::create_symlink(home / "elsewhere.md", ws / "USER.md");
    EXPECT_EQ(write_memory_file("USER.md", "x").error().message, not_found);
    EXPECT_EQ(read_memory_file("memory/a.md").error().message, not_found);
    // Taken as text, this path comes down to x.md in the workspace, but it passes through a folder
    // that does not exist and so is not found.
    EXPECT_EQ(write_memory_file("memory/missing/../../x.md", "x").error().message, not_found);
    EXPECT_EQ(write_memory_file("../new-outside.md", "x").error().message,
              fmt::format("path escapes workspace root ({} not under {})", (home / ".didideza" / "new-outside.md").string(), ws.string()));
    // A refusal must also leave nothing behind, neither at the end of the link nor beside the
    // workspace.
    EXPECT_FALSE(stdfs::exists(home / "elsewhere.md"));
    EXPECT_FALSE(stdfs::exists(home / ".didideza" / "new-outside.md"));
}

// The write replaces the file whole, keeps its bits, and a link stays a link to the file it
// names, which gets the text.
TEST_F(Workspace, MemoryWriteKeepsModeAndLink)
{
    write(ws / "memory" / "real.md", "old");
    ::chmod((ws / "memory" / "real.md").c_str(), 0640);
    stdfs::create_symlink(ws / "memory" / "real.md", ws / "MEMORY.md");
    ASSERT_TRUE(write_memory_file("MEMORY.md", "new text"));
    // Renaming a new file over the link's own name would turn it into a plain file, so the write
    // has to go to the link's target.
    EXPECT_TRUE(stdfs::is_symlink(ws / "MEMORY.md"));
    EXPECT_EQ(fs::read_file(ws / "memory" / "real.md").value(), "new text");
    struct stat st {};
    ::stat((ws / "memory" / "real.md").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The folder may hold real.md and nothing else; a temporary file left by the replacing write
    // would show up here.
    for (const auto& e : stdfs::directory_iterator(ws / "memory"))
        EXPECT_EQ(e.path().filename(), "real.md") << "left behind: " << e.path();
}

TEST_F(Workspace, StagingNamesIdsAndLimits)
{
    write(docs / "report.pdf", "PDF!");
    ::chmod((docs / "report.pdf").c_str(), 0640);
    // The time in milliseconds is passed in, which makes the id and the staged name predictable:
    // the file is stored as the id, a dash and the name.
    auto a = stage_attachment({ (docs / "report.pdf").string(), std::nullopt }, 1700000000123);
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->id, "1700000000123");
    EXPECT_EQ(a->staged_path, (ws / "inbox" / "1700000000123-report.pdf").string());
    EXPECT_EQ(a->original_name, "report.pdf");
    EXPECT_EQ(a->size, 4u);
    EXPECT_EQ(a->status, "staged");
    struct stat st {};
    ::stat(a->staged_path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // The same millisecond and name: a new id, never an overwrite.
    write(docs / "other" / "report.pdf", "OTHER");
    // Id 1700000000123 with this name is taken, so the next number is used. Both files are read
    // back to show that the first kept its content.
    auto b = stage_attachment({ (docs / "other" / "report.pdf").string(), std::nullopt }, 1700000000123);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->id, "1700000000124");
    EXPECT_EQ(fs::read_file(a->staged_path).value(), "PDF!");
    EXPECT_EQ(fs::read_file(b->staged_path).value(), "OTHER");

    // The colon, question mark, slash and backslash each become an underscore while dots stay,
    // giving a_b__.._.._x.txt. Without separators the ".." parts cannot lead out of the inbox.
    auto c = stage_attachment({ (docs / "report.pdf").string(), std::string("a:b?/../..\\x.txt") }, 5);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->original_name, "a:b?/../..\\x.txt");
    EXPECT_EQ(c->staged_path, (ws / "inbox" / "5-a_b__.._.._x.txt").string());
    EXPECT_TRUE(stdfs::exists(c->staged_path));

    // The length is given because a plain C string would end at the NUL, and the name under test
    // would be just "a".
    EXPECT_EQ(stage_attachment({ (docs / "report.pdf").string(), std::string("a\0b", 3) }, 6).error().message,
              "attachment name contained an unexpected NUL byte");
    // Cut at the NUL, this path would name the existing report.pdf; the error shows that the
    // shortened path is not used.
    EXPECT_TRUE(stage_attachment({ (docs / "report.pdf").string() + std::string("\0x", 2), std::nullopt }, 6).error().message.starts_with("cannot stat "));
    EXPECT_EQ(stage_attachment({ "/no/such", std::nullopt }, 6).error().message, "cannot stat /no/such: No such file or directory (os error 2)");
    EXPECT_EQ(stage_attachment({ docs.string(), std::nullopt }, 6).error().message,
              fmt::format("{} is a directory (drop a file, not a folder)", docs.string()));

    const uint64_t L = ATTACHMENT_MAX_BYTES;
    sized(docs / "big", L + 1);
    EXPECT_EQ(stage_attachment({ (docs / "big").string(), std::nullopt }, 7).error().message,
              fmt::format("{} is too large: 104857601 bytes (cap 104857600 bytes)", (docs / "big").string()));
    for (uint64_t size : { L - 1, L }) {
        sized(docs / "big", size);
        auto big = stage_attachment({ (docs / "big").string(), std::nullopt }, 8);
        ASSERT_TRUE(big) << size;
        EXPECT_EQ(stdfs::file_size(big->staged_path), size);
        // The next round uses the same time and name, so removing the copy frees the id and also
        // the 100 MB it may take up.
        stdfs::remove(big->staged_path);
    }
}

TEST_F(Workspace, ListingRemovingAndClearing)
{
    EXPECT_TRUE(list_attachments().empty());
    // Listing creates the inbox when it is missing, so the tests below can put entries in it by
    // hand.
    EXPECT_TRUE(stdfs::is_directory(ws / "inbox"));
    write(docs / "empty", "");
    write(docs / "one", "1");
    ASSERT_TRUE(stage_attachment({ (docs / "empty").string(), std::nullopt }, 100));
    ASSERT_TRUE(stage_attachment({ (docs / "one").string(), std::string("x:y") }, 200));
    // A file without an id in front of its name is still listed, with an empty id and its full
    // name. The folder made next is left out, which gives three entries.
    write(ws / "inbox" / "notes.txt", "by hand");
    stdfs::create_directories(ws / "inbox" / "sub");
    auto list = list_attachments();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "200");
    EXPECT_EQ(list[0].original_name, "x_y");
    // Newest first puts the file staged at 100 second. It holds no bytes, and the listing reports
    // such a file as "missing".
    EXPECT_EQ(list[1].status, "missing");
    EXPECT_EQ(list[2].id, "");
    EXPECT_EQ(list[2].original_name, "notes.txt");

    // notes.txt has an empty id, yet an empty request must not match it, or a call without an id
    // would delete a file.
    EXPECT_EQ(remove_attachment("").error().message, "no attachment with id ");
    EXPECT_EQ(remove_attachment("999").error().message, "no attachment with id 999");
    EXPECT_TRUE(remove_attachment("100"));
    EXPECT_EQ(list_attachments().size(), 2u);
    // The two are the file with id 200 and notes.txt. Clearing also takes files put there by hand
    // but does not touch folders.
    EXPECT_EQ(clear_attachments().value(), 2u);
    EXPECT_TRUE(stdfs::is_directory(ws / "inbox" / "sub"));
}

TEST_F(Workspace, AttachmentMessage)
{
    std::vector<AttachmentMeta> list { { "1", "/in/a`b.txt", "a`b.txt", 12, "staged" } };
    // The path stands between backticks in the message, so a backtick in it gets a backslash in
    // front. The user's text is trimmed at both ends.
    EXPECT_EQ(build_attachment_message(list, std::string("  hi \n")), "hi\n\nAttached files:\n- `/in/a\\`b.txt` (12 bytes)\n");
    // A message of blanks is treated like none at all: the text starts with the heading, with no
    // empty lines before it.
    EXPECT_EQ(build_attachment_message({}, std::string("   ")), "Attached files:\n");
    EXPECT_EQ(build_attachment_message({}, std::nullopt), "Attached files:\n");
}

} // namespace
} // namespace qv::workspace
