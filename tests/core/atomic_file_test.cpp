/*
 * Runs the file helpers against real files in a temporary folder: replacing a file as a whole,
 * creating folders with a chosen mode and clearing temporaries left behind. The tests judge the
 * result by contents, permission bits and the number of folder entries, since a forgotten
 * temporary shows up as one entry too many. Some of them change state that outlasts a single call,
 * namely the umask and the armed write faults, so a guard restores the umask and an armed fault is
 * used up before its test ends.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>

#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p)
{
    // Starts zeroed, so a failed stat marks the test as failed and yields mode 0 instead of stray
    // bits.
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Drops the file type bits and keeps the permission, setuid, setgid and sticky bits, so the
    // result compares directly with values like 0600.
    return st.st_mode & 07777;
}

size_t entries_in(const fs::path& dir)
{
    size_t n = 0;
    // The iterator leaves out "." and ".." but does give hidden names, so a leftover temporary
    // that starts with a dot is counted.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

// Widest umask a user might run with; the chosen modes must still come out exact.
class UmaskGuard {
public:
    // umask returns the old mask as it sets the new one, and the destructor puts that one back.
    // The mask belongs to the whole process, so without this it would leak into later tests.
    explicit UmaskGuard(mode_t m) : m_old(::umask(m)) {}
    ~UmaskGuard() { ::umask(m_old); }

private:
    mode_t m_old;
};

} // namespace

TEST(AtomicFile, ReplacesContentsWithExactModeAndLeavesNoTemporary)
{
    qv::testing::TempDir dir;
    auto path = dir / "config.json";

    ASSERT_TRUE(qv::fs::write_file_atomic(path, "first", qv::fs::PRIVATE_FILE_MODE));
    EXPECT_EQ(*qv::fs::read_file(path), "first");
    EXPECT_EQ(mode_of(path), 0600u);

    {
        UmaskGuard u(0077);
        // The length of 10 is 6 for "second", 1 for the zero byte and 3 for "bin"; without it the
        // string would end at the zero byte. The umask of 0077 would cut 0644 down to 0600 if the
        // mode were merely passed on when the file is created.
        ASSERT_TRUE(qv::fs::write_file_atomic(path, std::string("second\0bin", 10), 0644));
    }
    EXPECT_EQ(*qv::fs::read_file(path), std::string("second\0bin", 10));
    EXPECT_EQ(mode_of(path), 0644u) << "the new file carries the mode asked for, not the umask's";

    ASSERT_TRUE(qv::fs::write_file_atomic(path, ""));
    EXPECT_EQ(*qv::fs::read_file(path), "");
    // After three writes to the same path just the file itself may be left.
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, FailedFsyncOrWriteFailsTheSaveAndKeepsTheOldFile)
{
    struct Case {
        const char* name;
        // The switch that makes the next matching step fail. It is armed after the old file is
        // written, or that first write would use it up.
        void (*arm)(bool);
        const char* word;
    };
    const Case cases[] = {
        { "fsync", qv::fs::fail_next_fsync_for_tests, "fsync" },
        { "write", qv::fs::fail_next_write_for_tests, "write" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qv::testing::TempDir dir;
        auto path = dir / "secret.json";
        ASSERT_TRUE(qv::fs::write_file_atomic(path, "old", qv::fs::PRIVATE_FILE_MODE));

        c.arm(true);
        // Asks for 0644 over a 0600 file, so the checks below also show that a failed save does
        // not loosen the mode of the file it leaves in place.
        auto r = qv::fs::write_file_atomic(path, "new", 0644);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find(c.word), std::string::npos) << r.error().message;
        EXPECT_EQ(*qv::fs::read_file(path), "old");
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_EQ(entries_in(dir.path()), 1u) << "the temporary file is removed";

        // The switch fires once.
        ASSERT_TRUE(qv::fs::write_file_atomic(path, "new"));
        EXPECT_EQ(*qv::fs::read_file(path), "new");
    }
}

// An in-place replacement syncs nothing (an armed fsync fault stays armed) and still puts the
// new contents in place with their mode and no temporary left.
TEST(AtomicFile, InPlaceReplacementSyncsNothing)
{
    qv::testing::TempDir dir;
    auto path = dir / "meta.json";
    ASSERT_TRUE(qv::fs::write_file_atomic(path, "old", 0644));
    // Armed before the in-place write, which would fail if it synced. The success on the next line
    // thus proves that no sync took place.
    qv::fs::fail_next_fsync_for_tests(true);
    ASSERT_TRUE(qv::fs::write_file_atomic(path, "new", qv::fs::PRIVATE_FILE_MODE, qv::fs::Durability::InPlace));
    EXPECT_EQ(*qv::fs::read_file(path), "new");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(entries_in(dir.path()), 1u);
    // This write must fail, and in doing so it uses up the fault, which would otherwise stay armed
    // for a later test.
    EXPECT_FALSE(qv::fs::write_file_atomic(path, "synced")) << "the fault was left for the next synced write";
    EXPECT_EQ(*qv::fs::read_file(path), "new");
}

TEST(AtomicFile, MissingFolderOrFolderInTheWayFails)
{
    qv::testing::TempDir dir;
    // The writer does not create a missing parent folder; that is left to ensure_dir.
    EXPECT_FALSE(qv::fs::write_file_atomic(dir / "absent" / "x.json", "x"));
    fs::create_directory(dir / "taken");
    EXPECT_FALSE(qv::fs::write_file_atomic(dir / "taken", "x"));
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
}

TEST(AtomicFile, ReadFileReportsTheSystemError)
{
    qv::testing::TempDir dir;
    auto r = qv::fs::read_file(dir / "nope");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "No such file or directory");
    // The code identifies the failure without the need to compare the system's message text.
    EXPECT_EQ(r.error().code, "not_found");
}

TEST(EnsureDir, CreatesParentsWithModeAndTightensOnlyWhenAsked)
{
    qv::testing::TempDir dir;
    auto leaf = dir / "a" / "b" / "secrets";
    {
        // 0755 has no bit that a umask of 0022 takes away, so the exact mode can be expected.
        UmaskGuard u(0022);
        ASSERT_TRUE(qv::fs::ensure_dir(leaf, 0755));
    }
    EXPECT_EQ(mode_of(leaf), 0755u);

    ASSERT_TRUE(qv::fs::ensure_dir(leaf, qv::fs::PRIVATE_DIR_MODE));
    EXPECT_EQ(mode_of(leaf), 0755u) << "an existing folder is left as it is";
    // The last argument asks for tightening: 0755 cut down to 0700 leaves 0700. The call before
    // it, without that argument, changes nothing.
    ASSERT_TRUE(qv::fs::ensure_dir(leaf, qv::fs::PRIVATE_DIR_MODE, true));
    EXPECT_EQ(mode_of(leaf), 0700u);
    // The owner's write bit is taken away, so that tightening to 0700 would show if it set the
    // mode outright instead of keeping the common bits: 0500 & 0700 is 0500.
    ASSERT_EQ(::chmod(leaf.c_str(), 0500), 0);
    ASSERT_TRUE(qv::fs::ensure_dir(leaf, qv::fs::PRIVATE_DIR_MODE, true));
    EXPECT_EQ(mode_of(leaf), 0500u) << "tightening takes bits away, never adds any";

    // A path that ends in a slash has an empty last element, which must not be taken for the
    // folder that gets the mode.
    auto slash = (dir / "c" / "keys").string() + "/";
    ASSERT_TRUE(qv::fs::ensure_dir(slash, qv::fs::PRIVATE_DIR_MODE));
    EXPECT_EQ(mode_of(dir / "c" / "keys"), 0700u) << "a trailing slash still names the last folder";

    ASSERT_TRUE(qv::fs::write_file_atomic(dir / "file", "x"));
    // Something that exists at the path but is not a folder is an error, not a folder already
    // there.
    EXPECT_FALSE(qv::fs::ensure_dir(dir / "file"));
}

// Under the widest umask the folders on the way to a private folder are private too, and under
// a narrow one neither the folder nor a parent comes out wider than the umask leaves.
TEST(EnsureDir, MissingParentsAreNoWiderThanTheFolderTheyLeadTo)
{
    struct Case {
        mode_t umask;
        mode_t mode;
        // The mode expected of the folders created on the way, which is also the requested mode
        // less the umask: 0755 under 0077 gives 0700, and 0777 under 0022 gives 0755.
        mode_t parents;
    };
    const Case cases[] = {
        { 0000, qv::fs::PRIVATE_DIR_MODE, 0700 },
        { 0022, qv::fs::PRIVATE_DIR_MODE, 0700 },
        { 0000, 0755, 0755 },
        { 0077, 0755, 0700 },
        { 0022, 0777, 0755 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("umask {:o} mode {:o}", c.umask, c.mode));
        qv::testing::TempDir home;
        // Three levels are missing, so both .local and share have to be created on the way to the
        // last folder.
        auto leaf = home / ".local" / "share" / "com.example.app";
        {
            UmaskGuard u(c.umask);
            ASSERT_TRUE(qv::fs::ensure_dir(leaf, c.mode));
        }
        EXPECT_EQ(mode_of(leaf), c.mode & ~c.umask);
        EXPECT_EQ(mode_of(home / ".local"), c.parents);
        EXPECT_EQ(mode_of(home / ".local" / "share"), c.parents);
        EXPECT_EQ(mode_of(home.path()), 0700u) << "an existing parent is left as it is";
    }

    // A file in the way of a parent fails the call and creates nothing below it.
    qv::testing::TempDir dir;
    ASSERT_TRUE(qv::fs::write_file_atomic(dir / "file", "x"));
    EXPECT_FALSE(qv::fs::ensure_dir(dir / "file" / "a" / "b", qv::fs::PRIVATE_DIR_MODE));
}

namespace {

void set_mtime(const fs::path& p, time_t secs_from_now)
{
    // The first element is the access time and the second the modification time; both get the same
    // shifted value.
    struct timespec times[2] {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += secs_from_now;
    times[1] = times[0];
    // Without following links, the time is set on a symlink itself and not on the file it points
    // to, so the link entry is truly old.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

} // namespace

TEST(AtomicFile, StaleTemporariesOfOwnNamesGoAndEverythingElseStays)
{
    qv::testing::TempDir dir;
    struct Entry {
        const char* name;
        char kind;          // 'f' file, 'd' folder, 'l' symlink
        time_t age;         // seconds before now the entry was last written (negative: later)
        bool removed;
    };
    // A name counts as a temporary of chat.json when it is a dot, that name, ".tmp-" and exactly
    // twelve lower-case hex digits. The other rows each break one condition: case, length, prefix,
    // final name, kind or age.
    const Entry entries[] = {
        { ".chat.json.tmp-0123456789ab", 'f', 3600, true },
        { ".chat.json.tmp-ffffffffffff", 'f', 3600, true },
        { ".chat.json.tmp-000000000000", 'f', -3600, false },  // newer than this process: a live writer's
        { ".chat.json.tmp-0123456789AB", 'f', 3600, false },   // not a name the writer makes
        { ".chat.json.tmp-0123456789a", 'f', 3600, false },
        { ".chat.json.tmp-0123456789abc", 'f', 3600, false },
        { "chat.json.tmp-0123456789ab", 'f', 3600, false },
        { ".chat.json.tmp", 'f', 3600, false },
        { ".other.json.tmp-0123456789ab", 'f', 3600, false },  // another file's writer
        { ".xchat.json.tmp-0123456789ab", 'f', 3600, false },
        { ".chat.json.tmp-aaaaaaaaaaaa", 'd', 3600, false },   // not a regular file
        { ".chat.json.tmp-bbbbbbbbbbbb", 'l', 3600, false },
        { "chat.json", 'f', 3600, false },
        { ".chat.json.lock", 'f', 3600, false },
    };
    // The link entry points here. The content is checked at the end to show that the cleanup did
    // not reach through the link.
    ASSERT_TRUE(qv::fs::write_file_atomic(dir / "target", "t"));
    for (const auto& e : entries) {
        auto p = dir / e.name;
        if (e.kind == 'f')
            ASSERT_TRUE(qv::fs::write_file_atomic(p, "token"));
        else if (e.kind == 'd')
            fs::create_directory(p);
        else
            fs::create_symlink(dir / "target", p);
        // Has to come after the entry is made, since creating it sets the time to now. An age of
        // -3600 becomes an hour ahead of now.
        set_mtime(p, -e.age);
    }
    EXPECT_EQ(qv::fs::remove_stale_temporaries(dir.path(), "chat.json"), 2u);
    for (const auto& e : entries) {
        std::error_code ec;
        // symlink_status looks at the link itself, so a link that is still there counts as present
        // whatever its target is.
        EXPECT_EQ(fs::symlink_status(dir / e.name, ec).type() == fs::file_type::not_found, e.removed) << e.name;
    }
    EXPECT_EQ(*qv::fs::read_file(dir / "target"), "t") << "a link is removed, never followed";

    // A predicate names several final names; a folder that is missing removes nothing.
    for (const char* name : { ".a.json.tmp-0123456789ab", ".b.json.bak-1.tmp-0123456789ab", ".c.json.tmp-0123456789ab" }) {
        ASSERT_TRUE(qv::fs::write_file_atomic(dir / name, "x"));
        set_mtime(dir / name, -3600);
    }
    // The predicate gets the final name without the leading dot and the temporary ending:
    // ".b.json.bak-1.tmp-0123456789ab" is offered as "b.json.bak-1". The names for a and b match,
    // the one for c does not, hence 2.
    auto ours = [](std::string_view n) { return n == "a.json" || n.starts_with("b.json.bak-"); };
    EXPECT_EQ(qv::fs::remove_stale_temporaries(dir.path(), ours), 2u);
    EXPECT_TRUE(fs::exists(dir / ".c.json.tmp-0123456789ab"));
    EXPECT_EQ(qv::fs::remove_stale_temporaries(dir / "absent", "chat.json"), 0u);
}
