#include "core/file_lock.h"

#include <ctime>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// One read-modify-write of a counter file, slow enough that unguarded turns would overlap.
void bump(const fs::path& counter)
{
    auto lock = qv::fs::FileLock::acquire(counter);
    if (!lock)
        ::_exit(3);
    auto text = qv::fs::read_file(counter).value_or("0");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!qv::fs::write_file_atomic(counter, std::to_string(std::stoi(text) + 1)))
        ::_exit(4);
}

} // namespace

TEST(FileLock, ProcessesTakeTurnsAndNoneLosesAnUpdate)
{
    qv::testing::TempDir dir;
    auto counter = dir / "counter";
    constexpr int PROCESSES = 4;
    constexpr int ROUNDS = 50;
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < ROUNDS; ++i)
                bump(counter);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(*qv::fs::read_file(counter), std::to_string(PROCESSES * ROUNDS));
}

TEST(FileLock, LockFileIsPrivateBesideTheFileAndNeverALink)
{
    qv::testing::TempDir dir;
    auto target = dir / "new" / "state" / "chat.json";
    auto old_umask = ::umask(0);
    {
        auto lock = qv::fs::FileLock::acquire(target);
        ASSERT_TRUE(lock) << lock.error().message;
        EXPECT_TRUE(lock->held());
    }
    ::umask(old_umask);
    auto lock_file = dir / "new" / "state" / ".chat.json.lock";
    EXPECT_EQ(qv::fs::FileLock::lock_file_for(target), lock_file);
    EXPECT_EQ(mode_of(lock_file), 0600u);
    EXPECT_EQ(mode_of(dir / "new"), 0700u);
    EXPECT_EQ(mode_of(dir / "new" / "state"), 0700u);
    EXPECT_FALSE(fs::exists(target)) << "locking creates no file of the target's name";

    // A link planted at the lock's name is refused, and what it points at stays untouched.
    auto planted = dir / "planted.json";
    fs::create_symlink(dir / "elsewhere", dir / ".planted.json.lock");
    auto refused = qv::fs::FileLock::acquire(planted);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find(".planted.json.lock"), std::string::npos) << refused.error().message;
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));

    // Released on destruction and on move: a second holder gets it at once.
    auto first = qv::fs::FileLock::acquire(target);
    ASSERT_TRUE(first);
    qv::fs::FileLock moved = std::move(*first);
    EXPECT_FALSE(first->held());
    moved = qv::fs::FileLock();
    EXPECT_FALSE(moved.held());
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
        ::_exit(qv::fs::FileLock::acquire(target) ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A writer of another process that is between its temporary file and the rename holds the
// file's lock: the start-up cleanup waits for it instead of removing the file it is about to
// put in place, and removes what is left once nobody holds it.
TEST(FileLock, StaleTemporaryCleanupWaitsForTheWriterHoldingTheLock)
{
    qv::testing::TempDir dir;
    auto target = dir / "tasks.json";
    auto staged = dir / ".tasks.json.tmp-0123456789ab";
    ASSERT_TRUE(qv::fs::write_file_atomic(staged, "[]"));
    struct timespec times[2] {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, staged.c_str(), times, 0), 0);

    auto writer = qv::fs::FileLock::acquire(target);
    ASSERT_TRUE(writer);
    size_t removed = 99;
    std::thread cleanup([&] { removed = qv::fs::remove_stale_temporaries_of(target); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::rename(staged.c_str(), target.c_str()), 0) << "the cleanup took the writer's file";
    *writer = qv::fs::FileLock();
    cleanup.join();
    EXPECT_EQ(removed, 0u);
    EXPECT_EQ(qv::fs::read_file(target).value_or(""), "[]");

    ASSERT_TRUE(qv::fs::write_file_atomic(staged, "left"));
    ASSERT_EQ(::utimensat(AT_FDCWD, staged.c_str(), times, 0), 0);
    EXPECT_EQ(qv::fs::remove_stale_temporaries_of(target), 1u);
    EXPECT_FALSE(fs::exists(staged));
}
