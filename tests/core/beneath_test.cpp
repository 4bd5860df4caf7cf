// Opening below a folder: the kernel's lookup and the walk used where the kernel lacks it give
// the same answers for links that stay inside, links that leave and names that climb out.

#include "core/beneath.h"

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

// A single read of at most 64 bytes is enough for the short texts written here; an error or end of
// file gives an empty string.
std::string read_fd(int fd)
{
    std::string out(64, '\0');
    auto n = ::read(fd, out.data(), out.size());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// The parameter chooses the implementation: false for the kernel's lookup, true for the component
// walk. Each test body runs once with either, against the same tree and the same expected errors.
class OpenBeneath : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        qv::fs::use_component_walk_for_tests(GetParam());
        fs::create_directories(m_root / "sub" / "deep");
        std::ofstream(m_root / "sub" / "file") << "inside";
        std::ofstream(m_dir / "secret.txt") << "outside";
        ::mkfifo((m_root / "fifo").c_str(), 0600);
        // The chain that climbs one level per link, each link's text "inside" on its own.
        fs::create_symlink(".", m_root / "self");
        // `self` is the root, so `self/..` is the folder above it, where secret.txt lies; `up2`
        // then climbs one more.
        fs::create_symlink("self/..", m_root / "up1");
        fs::create_symlink("up1/..", m_root / "up2");
        fs::create_symlink("sub", m_root / "in");
        // Resolved from the link's own folder, sub/deep, this gives sub/file and stays inside
        // although it contains `..`.
        fs::create_symlink("../file", m_root / "sub" / "deep" / "back");
        fs::create_symlink("..", m_root / "sub" / "parent");
        // `sub/parent` leads back to the root, which is allowed; the last `..` is the step that
        // leaves.
        fs::create_symlink("sub/parent/..", m_root / "out");
        fs::create_symlink(m_dir.path().string(), m_root / "abs");
        fs::create_symlink("loop", m_root / "loop");
    }
    // The switch outlives the fixture, so it is set back for tests that run later in the same
    // process.
    void TearDown() override { qv::fs::use_component_walk_for_tests(false); }

    // Must stay declared before m_root, whose initializer uses it.
    qv::testing::TempDir m_dir;
    fs::path m_root = m_dir / "root";
};

TEST_P(OpenBeneath, LinksAreFollowedOnlyWhileTheyStayInside)
{
    struct Case {
        const char* path;
        int error; // 0: opens and reads "inside"
    };
    // A `..` after a link counts from the link's target: `in/../sub/file` goes to sub, back to the
    // root and down again. Leaving the root gives EXDEV even if the path would return, and a link
    // to itself gives ELOOP.
    const Case cases[] = {
        {"sub/file", 0},          {"in/file", 0},          {"self/self/sub/file", 0}, {"sub/deep/back", 0},
        {"sub/parent/sub/file", 0}, {"in/../sub/file", 0}, {"up1/secret.txt", EXDEV}, {"up2/root/sub/file", EXDEV},
        {"out/secret.txt", EXDEV}, {"abs/secret.txt", EXDEV}, {"../secret.txt", EXDEV}, {"/etc/hostname", EXDEV},
        {"sub/../../secret.txt", EXDEV}, {"loop", ELOOP},    {"missing", ENOENT},      {"sub/file/x", ENOTDIR},
    };
    for (const auto& c : cases) {
        auto got = qv::fs::open_beneath(m_root, c.path, O_RDONLY);
        if (c.error == 0) {
            ASSERT_TRUE(got) << c.path << ": " << got.error().message;
            EXPECT_EQ(read_fd(got->get()), "inside") << c.path;
        } else {
            ASSERT_FALSE(got) << c.path;
            EXPECT_EQ(got.error().os_error, c.error) << c.path << ": " << got.error().message;
        }
    }
    // Refusing every link, even one that stays inside.
    EXPECT_EQ(qv::fs::open_beneath(m_root, "in/file", O_RDONLY, qv::fs::Links::Refuse).error().os_error, ELOOP);
    // Refusing links must not refuse a plain path.
    EXPECT_TRUE(qv::fs::open_beneath(m_root, "sub/file", O_RDONLY, qv::fs::Links::Refuse));
}

TEST_P(OpenBeneath, OnlyRegularFilesAreOpenedForReadingAndAFifoNeverWaits)
{
    qv::Fd root(::open(m_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(qv::fs::open_regular_beneath(root.get(), "in/file"));
    // Nobody writes to this fifo, so an ordinary blocking open for reading would hang the test
    // here instead of failing it.
    auto fifo = qv::fs::open_regular_beneath(root.get(), "fifo");
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().code, "not_regular");
    EXPECT_EQ(qv::fs::open_regular_beneath(root.get(), "sub").error().os_error, EISDIR);
}

INSTANTIATE_TEST_SUITE_P(KernelAndWalk, OpenBeneath, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ComponentWalk" : "Openat2"; });

} // namespace
