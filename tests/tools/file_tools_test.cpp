/*
 * Runs the local file tools on real files in a temporary home, compares their text answers, then
 * looks at the disk to see what changed. The fixture gives a test a Documents folder the tools may
 * use and a second folder outside it, which links try to reach. Answers arrive as text starting
 * with OK or ERR. Calls that may block or that need an injected fault run in a child process. Many
 * expected errors end in the system's own message and number as Linux gives them.
 */
#include <cstring>
#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include "core/atomic_file.h"
#include "local/file_tools.h"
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
using qv::Json;

namespace {

// Members are built in the order they are declared, so home must stay above docs, whose path is
// derived from it.
class FileTools : public ::testing::Test {
protected:
    qv::testing::TempHome home;
    // Lies apart from home, so a path that ends up here must be refused.
    qv::testing::TempDir outside { "qv-outside" };
    fs::path docs = home / "Documents";
    void SetUp() override { fs::create_directories(docs); }
};

TEST_F(FileTools, ReadFileLimitsAndErrors)
{
    // 1048576 is 1024 * 1024, the default limit: this file fits exactly and the next one is a
    // single byte too long.
    put(docs / "mb.txt", std::string(1048576, 'a'));
    put(docs / "over.txt", std::string(1048577, 'a'));
    put(docs / "bad.txt", "ok \xff\xfe");
    put(docs / "small.txt", "hello");
    fs::create_directories(docs / "dir");
    std::string p = (docs / "small.txt").string();
    // The limit is inclusive: hello has 5 bytes, so max_bytes 5 reads it and 4 refuses it. Zero is
    // a real limit, not a request for the default. 18446744073709551615 is 2^64 - 1, the largest
    // unsigned 64-bit value, and is taken as given.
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
    // Both sides are cut to 300 characters, which keeps a mismatch on the 1 MiB file readable.
    for (const auto& c : cases)
        EXPECT_EQ(call(read_file, c.params).substr(0, 300), c.expected.substr(0, 300)) << c.params.dump().substr(0, 200);
}

TEST_F(FileTools, WriteFile)
{
    // Neither new nor sub exists yet, so the tool has to create the parents.
    fs::path deep = docs / "new/sub/file.txt";
    EXPECT_EQ(call(write_file, { { "path", deep.string() }, { "content", "abc" } }), "OK wrote 3 bytes to " + q(deep));
    EXPECT_EQ(get(deep), "abc");
    // Empty content is a valid write that empties the file; an absent content field is an error,
    // as checked further down.
    EXPECT_EQ(call(write_file, { { "path", deep.string() }, { "content", "" } }), "OK wrote 0 bytes to " + q(deep));
    EXPECT_EQ(get(deep), "");

    // 10485760 is 10 * 1024 * 1024; content of exactly that many bytes still passes.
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
    // The target does not exist, so a check that only asks whether the path exists would see
    // nothing here, while a plain open with create would make the file outside.
    fs::create_symlink(outside / "created.txt", docs / "dangling");
    // Two links that point at each other never reach a file. Their targets are relative, so each
    // is looked up next to the link.
    fs::create_symlink("loop_b", docs / "loop_a");
    fs::create_symlink("loop_a", docs / "loop_b");
    // The paths leave docs by a link to a file, a linked folder, a link to a missing file, and a
    // .. behind a linked folder. For the last one the system goes to the parent of outside,
    // although the text alone reads as docs/x.txt.
    for (std::string rel : { "to_file", "to_dir/x.txt", "dangling", "to_dir/../x.txt" })
        EXPECT_TRUE(call(write_file, { { "path", (docs / rel).string() }, { "content", "pwned" } })
                        .starts_with("ERR path \""))
            << rel;
    EXPECT_EQ(call(write_file, { { "path", (docs / "loop_a").string() }, { "content", "x" } }),
              "ERR write_file: cannot write to " + q(docs / "loop_a") + ": Too many levels of symbolic links (os error 40)");
    // Here the loop sits in the middle of the path, so preparing the parent folder already fails
    // and the message differs.
    EXPECT_TRUE(call(write_file, { { "path", (docs / "loop_a/x").string() }, { "content", "x" } })
                    .starts_with("ERR write_file: cannot create parent dir: "));
    // An error answer alone would not prove that nothing was written, so the outside folder is
    // checked as well.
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
    // The counts in the answers are bytes: é takes two in UTF-8. Matches are counted from the left
    // without overlap, so aaa holds aa once and becomes ba. An empty old_text matches at each
    // character boundary: an empty file has one and takes the new text, while hé has three (before
    // h, between the letters, at the end) and is refused as ambiguous.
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
        // For the refused edits, after equals before: a failed edit must leave the file alone.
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
    // The link points at a folder, yet it is expected as a file with a size of its own: entries
    // are described without following links.
    fs::create_symlink(docs / "d/sub", docs / "d/link");
    std::string listing = call(list_dir, { { "path", (docs / "d").string() } });
    // The size of a link is the length of its target text, which varies with the temporary path,
    // so it is worked out here.
    std::string link_size = std::to_string(fs::read_symlink(docs / "d/link").string().size());
    // Entries are searched for one by one, so the test does not depend on the order of the
    // listing.
    EXPECT_NE(listing.find("[dir] sub"), std::string::npos) << listing;
    EXPECT_NE(listing.find("[file] notes.txt (5 bytes)"), std::string::npos) << listing;
    EXPECT_NE(listing.find("[file] link (" + link_size + " bytes)"), std::string::npos) << listing;
    // Three entries are joined by two line feeds, with none after the last.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2);
    EXPECT_FALSE(listing.ends_with("\n"));
    EXPECT_EQ(call(list_dir, { { "path", (docs / "d").string() }, { "max_entries", 0 } }), "OK ");
    // Linux allows almost any byte in a name. The stray 0xff is shown as U+FFFD, which keeps the
    // answer valid UTF-8.
    put(docs / "u/bad\xffname", "");
    EXPECT_EQ(call(list_dir, { { "path", (docs / "u").string() } }), "OK [file] bad\ufffdname (0 bytes)");
    // Which entry is kept is left open; a single entry just means no line feed.
    std::string one = call(list_dir, { { "path", (docs / "d").string() }, { "max_entries", 1 } });
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 0);
    EXPECT_EQ(call(list_dir, { { "path", (docs / "d/notes.txt").string() } }),
              "ERR list_dir: cannot read " + q(docs / "d/notes.txt") + ": Not a directory (os error 20)");
}

// Returns the permission, set-id and sticky bits without the file type. A failed stat is reported
// by EXPECT, as ASSERT cannot be used in a function that returns a value; the zeroed st then gives
// mode 0.
mode_t mode_of(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Makes a socket file at `p` (left bound; the test's folder goes with it).
bool make_socket(const fs::path& p)
{
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // strcpy also writes the ending NUL, so the path must be shorter than sun_path; one of equal
    // length is refused.
    if (s < 0 || p.string().size() >= sizeof addr.sun_path)
        return false;
    std::strcpy(addr.sun_path, p.c_str());
    // bind creates the file, and closing the descriptor does not remove its name, so the socket
    // file is still there for the test.
    bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    return ok;
}

// A named pipe, a socket or a device inside a root: every tool that reads or writes a file
// answers at once with the kind it found, and leaves the thing as it was.
TEST_F(FileTools, EveryFileToolRefusesWhatIsNotARegularFile)
{
    // name is also the file name under docs, and description is the end of the expected message.
    // made tells whether the node could be created on this system.
    struct Kind {
        std::string name, description;
        bool made;
    };
    fs::path fifo = docs / "pipe", sock = docs / "sock", dev = docs / "null";
    std::vector<Kind> kinds = {
        { "pipe", "is a named pipe, not a regular file", ::mkfifo(fifo.c_str(), 0600) == 0 },
        { "sock", "is a socket, not a regular file", make_socket(sock) },
        // Needs the right to make device nodes.
        { "null", "is a character device, not a regular file",
          ::mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 },
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        // Without the node each tool would report a missing file, so the case is left out instead
        // of failing.
        if (!k.made) {
            std::cout << "skipping the " << k.name << " case: it cannot be made here\n";
            continue;
        }
        fs::path p = docs / k.name;
        // symlink_status does not open the entry, so it cannot block on the pipe. Comparing the
        // type again after each call would reveal a tool that had replaced the node with a regular
        // file.
        auto type_before = fs::symlink_status(p).type();
        std::string shown = q(p);
        // list_dir differs from the others: it gives the system's own Not a directory error, the
        // same as for a regular file.
        struct Case {
            ToolResult (*tool)(const Json&);
            Json params;
            std::string expected;
        } cases[] = {
            { read_file, { { "path", p.string() } }, "ERR read_file: cannot read " + shown + ": " + k.description },
            { edit_file, { { "path", p.string() }, { "old_text", "a" }, { "new_text", "b" } },
              "ERR edit_file: cannot read " + shown + ": " + k.description },
            { write_file, { { "path", p.string() }, { "content", "x" } },
              "ERR write_file: cannot write to " + shown + ": " + k.description },
            { apply_patch, { { "patch", "*** Update File: " + p.string() + "\n@@\n-a\n+b\n" } },
              "ERR apply_patch: cannot read " + shown + ": " + k.description },
            { list_dir, { { "path", p.string() } },
              "ERR list_dir: cannot read " + shown + ": Not a directory (os error 20)" },
        };
        for (const auto& c : cases) {
            // In a child, so a tool that blocks fails by its alarm instead of hanging the test.
            EXPECT_EQ(in_child([&] { return call(c.tool, c.params); }), c.expected);
            EXPECT_EQ(fs::symlink_status(p).type(), type_before) << c.expected;
        }
    }
}

// A write that fails part-way (file-size limit, disk full, failed fsync) keeps the old
// content and mode whole and leaves no temporary file.
TEST_F(FileTools, AFailedWriteKeepsTheOldFile)
{
    fs::path f = docs / "keep.txt";
    const std::string old = "old line\n";
    // Twice the 4096 byte limit used below, so under that limit the new content cannot be written
    // whole.
    const std::string big(8192, 'n');
    // A fault is either a size limit handed to in_child or a switch thrown through arm, so one of
    // the two is empty in each row.
    struct Fault {
        std::string name;
        std::optional<rlim_t> size_limit;
        void (*arm)(bool);
        std::string description;
    } faults[] = {
        { "file size limit", 4096, nullptr, "File too large (os error 27)" },
        { "disk full", {}, qv::fs::fail_next_write_for_tests, "No space left on device (os error 28)" },
        { "fsync", {}, qv::fs::fail_next_fsync_for_tests, "Input/output error (os error 5)" },
    };
    // Each call produces at least 8192 bytes by its own route: edit_file, for example, turns old
    // line into 8192 letters plus the rest of the line.
    struct Tool {
        ToolResult (*tool)(const Json&);
        Json params;
        std::string prefix;
    } under_test[] = {
        { write_file, { { "path", f.string() }, { "content", big } },
          "ERR write_file: cannot write to " + q(f) + ": " },
        { edit_file, { { "path", f.string() }, { "old_text", "old" }, { "new_text", big } },
          "ERR edit_file: cannot write " + q(f) + ": " },
        { apply_patch, { { "patch", "*** Update File: " + f.string() + "\n@@\n-old line\n+" + big + "\n" } },
          "ERR apply_patch: cannot write " + q(f) + ": " },
    };
    for (const auto& fault : faults) {
        for (const auto& tool : under_test) {
            SCOPED_TRACE(fault.name + " / " + tool.prefix);
            put(f, old);
            // 0640 differs from the 0600 of a mkstemp file and the 0644 a new file gets under
            // umask 022, so a replaced file would be noticed.
            fs::permissions(f, fs::perms(0640));
            // Taken after put, so it already lists keep.txt; a temporary file left behind would
            // make the second listing differ.
            auto before = names_in(docs);
            std::string got = in_child(
                [&] {
                    // The fault is armed inside the child, in the same process that runs the tool.
                    if (fault.arm)
                        fault.arm(true);
                    return call(tool.tool, tool.params);
                },
                fault.size_limit);
            EXPECT_EQ(got, tool.prefix + fault.description);
            EXPECT_EQ(get(f).substr(0, 100), old); // a failure shows no 8 KiB of text
            EXPECT_EQ(mode_of(f), 0640u);
            EXPECT_EQ(names_in(docs), before);
        }
    }
}

TEST_F(FileTools, RewritesKeepTheModeAndNewFilesFollowTheUmask)
{
    fs::path f = docs / "m.sh";
    put(f, "echo one\n");
    fs::permissions(f, fs::perms(0750));
    EXPECT_TRUE(
        call(edit_file, { { "path", f.string() }, { "old_text", "one" }, { "new_text", "two" } }).starts_with("OK "));
    EXPECT_EQ(mode_of(f), 0750u);
    EXPECT_TRUE(call(write_file, { { "path", f.string() }, { "content", "echo three\n" } }).starts_with("OK "));
    EXPECT_EQ(mode_of(f), 0750u);
    EXPECT_EQ(get(f), "echo three\n");
    // Set-id bits do not survive a rewrite, as with a write in place.
    fs::permissions(f, fs::perms(04755));
    EXPECT_TRUE(call(write_file, { { "path", f.string() }, { "content", "x" } }).starts_with("OK "));
    // 04755 is set-user-id plus 0755: the leading digit has to go and the rest must stay.
    EXPECT_EQ(mode_of(f), 0755u);

    // The umask 027 clears group write and everything for others, so 0666 becomes 0640. The mask
    // belongs to the whole process and is put back at once, or later tests would create files
    // under it.
    mode_t old_mask = ::umask(027);
    EXPECT_TRUE(call(write_file, { { "path", (docs / "fresh.txt").string() }, { "content", "x" } }).starts_with("OK "));
    ::umask(old_mask);
    EXPECT_EQ(mode_of(docs / "fresh.txt"), 0640u);
    // The exact list also shows that successful writes leave no temporary file behind.
    EXPECT_EQ(names_in(docs), (std::vector<std::string> { "fresh.txt", "m.sh" }));
}

// edit_file and apply_patch hold the files they change to read_file's default limit, judged
// by the size before a byte is read (a 3 GiB sparse file is refused, not loaded).
TEST_F(FileTools, ChangedFilesAreHeldToTheReadLimit)
{
    fs::path f = docs / "big.txt";
    // The limit is inclusive here too: 1048576 passes and one byte more fails. The cast in the
    // last size is needed because 3 << 30, or 3221225472, does not fit in an int.
    struct Case {
        uintmax_t size;
        bool accepted;
    } cases[] = { { 1048576, true }, { 1048577, false }, { uintmax_t(3) << 30, false } };
    for (const auto& c : cases) {
        // The string picks the tool and is also the prefix of the expected error.
        for (std::string tool : { "edit_file", "apply_patch" }) {
            SCOPED_TRACE(tool + " " + std::to_string(c.size));
            put(f, "target\n");
            fs::resize_file(f, c.size); // zero bytes after the first line, sparse
            std::string got = tool == "edit_file"
                ? call(edit_file, { { "path", f.string() }, { "old_text", "target" }, { "new_text", "TARGET" } })
                : call(apply_patch, { { "patch", "*** Update File: " + f.string() + "\n@@\n-target\n+TARGET\n" } });
            // target and TARGET are both 6 bytes long, so the size stays the same whether the edit
            // was accepted or refused.
            EXPECT_EQ(fs::file_size(f), c.size);
            if (c.accepted) {
                EXPECT_TRUE(got.starts_with("OK ")) << got;
                EXPECT_EQ(get(f).substr(0, 7), "TARGET\n");
            } else {
                EXPECT_EQ(got, "ERR " + tool + ": file " + q(f) + " is " + std::to_string(c.size)
                              + " bytes, exceeds max_bytes=1048576");
            }
        }
    }
    fs::remove(f);
}

// A name with a line feed or other control characters stays on its own line, escaped, and
// cannot pass for another entry.
TEST_F(FileTools, ListDirEscapesControlCharactersInNames)
{
    struct Case {
        std::string name, shown;
    } cases[] = {
        { "x\n[dir] forged", "x\\n[dir] forged" },
        { "tab\there", "tab\\there" },
        { "cr\rback", "cr\\rback" },
        { "bell\x07", "bell\\x07" },
        { "esc\x1b[31m", "esc\\x1B[31m" },
        { "del\x7f", "del\\x7F" },
        { "back\\slash", "back\\\\slash" },
        { "nel\u0085", "nel\\u{85}" },
        { "ls\u2028sep", "ls\\u{2028}sep" },
        { "rlo\u202etxt.exe", "rlo\\u{202e}txt.exe" },
        { "caf\u00e9", "caf\u00e9" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        fs::path dir = docs / "names";
        // With the folder emptied first, the listing is one entry and can be compared whole.
        fs::remove_all(dir);
        put(dir / c.name, "");
        EXPECT_EQ(call(list_dir, { { "path", dir.string() } }), "OK [file] " + c.shown + " (0 bytes)");
    }
    fs::path dir = docs / "names";
    // The file of the last case is still in the folder, so two entries are joined by one line
    // feed. An unescaped name would add a second.
    fs::create_directories(dir / "sub\nfolder");
    std::string listing = call(list_dir, { { "path", dir.string() } });
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 1) << listing;
    EXPECT_NE(listing.find("[dir] sub\\nfolder"), std::string::npos) << listing;
}

TEST_F(FileTools, RememberFactTakesAnything)
{
    // An empty object, a number and an array get the same answer, so the parameters need no
    // particular shape.
    for (const Json& p : { Json::object(), Json(42), Json::array() })
        EXPECT_EQ(call(remember_fact, p), "OK remember_fact: stored locally (not yet synced to VORA)");
}

} // namespace
