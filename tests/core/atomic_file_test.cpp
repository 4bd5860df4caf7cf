#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

size_t entries_in(const fs::path& dir)
{
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

// Widest umask a user might run with; the chosen modes must still come out exact.
class UmaskGuard {
public:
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
        ASSERT_TRUE(qv::fs::write_file_atomic(path, std::string("second\0bin", 10), 0644));
    }
    EXPECT_EQ(*qv::fs::read_file(path), std::string("second\0bin", 10));
    EXPECT_EQ(mode_of(path), 0644u) << "the new file carries the mode asked for, not the umask's";

    ASSERT_TRUE(qv::fs::write_file_atomic(path, ""));
    EXPECT_EQ(*qv::fs::read_file(path), "");
    EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(AtomicFile, FailedFsyncOrWriteFailsTheSaveAndKeepsTheOldFile)
{
    struct Case {
        const char* name;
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

TEST(AtomicFile, MissingFolderOrFolderInTheWayFails)
{
    qv::testing::TempDir dir;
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
    EXPECT_EQ(r.error().code, "not_found");
}

TEST(EnsureDir, CreatesParentsWithModeAndTightensOnlyWhenAsked)
{
    qv::testing::TempDir dir;
    auto leaf = dir / "a" / "b" / "secrets";
    {
        UmaskGuard u(0077);
        ASSERT_TRUE(qv::fs::ensure_dir(leaf, 0755));
    }
    EXPECT_EQ(mode_of(leaf), 0755u);

    ASSERT_TRUE(qv::fs::ensure_dir(leaf, qv::fs::PRIVATE_DIR_MODE));
    EXPECT_EQ(mode_of(leaf), 0755u) << "an existing folder is left as it is";
    ASSERT_TRUE(qv::fs::ensure_dir(leaf, qv::fs::PRIVATE_DIR_MODE, true));
    EXPECT_EQ(mode_of(leaf), 0700u);

    auto slash = (dir / "c" / "keys").string() + "/";
    ASSERT_TRUE(qv::fs::ensure_dir(slash, qv::fs::PRIVATE_DIR_MODE));
    EXPECT_EQ(mode_of(dir / "c" / "keys"), 0700u) << "a trailing slash still names the last folder";

    ASSERT_TRUE(qv::fs::write_file_atomic(dir / "file", "x"));
    EXPECT_FALSE(qv::fs::ensure_dir(dir / "file"));
}
