// The one safe extractor: hostile archives made by Python's tar writer are refused and nothing
// lands outside the folder; links that stay inside are kept and set-id bits dropped.

#include "core/archive.h"

#include <filesystem>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/update_server.h"

namespace fs = std::filesystem;
using qv::testing::slurp;

namespace {
std::string run(std::vector<std::string> argv) { return qv::testing::run_ok(std::move(argv)); }
} // namespace

TEST(SafeExtraction, HostileArchivesAreRefused)
{
    qv::testing::TempDir dir;
    // Each archive made by Python's tar writer, which writes any entry it is told to.
    const std::pair<const char*, const char*> cases[] = {
        {"dotdot", "t.addfile(tarfile.TarInfo('a/../../escape'), io.BytesIO(b''))"},
        {"absolute", "t.addfile(tarfile.TarInfo('/tmp/qv-escape'), io.BytesIO(b''))"},
        {"link out", "i = tarfile.TarInfo('evil'); i.type = tarfile.SYMTYPE; i.linkname = '../../etc'; t.addfile(i)"},
        {"absolute link", "i = tarfile.TarInfo('evil'); i.type = tarfile.SYMTYPE; i.linkname = '/etc'; t.addfile(i)"},
        {"hard link", "i = tarfile.TarInfo('h'); i.type = tarfile.LNKTYPE; i.linkname = 'x'; t.addfile(i)"},
        {"device", "i = tarfile.TarInfo('dev'); i.type = tarfile.CHRTYPE; t.addfile(i)"},
    };
    for (const auto& [name, add] : cases) {
        auto tar = dir.path() / (std::string(name) + ".tar");
        auto script = fmt::format("import tarfile, io\nt = tarfile.open('{}', 'w')\n{}\nt.close()\n", tar.string(), add);
        run({"python3", "-c", script});
        auto dest = dir.path() / (std::string(name) + ".out");
        fs::create_directories(dest);
        auto got = qv::archive::extract_safe(tar, dest);
        EXPECT_FALSE(got) << name;
        EXPECT_FALSE(fs::exists(dir.path() / "escape")) << name;
    }
    // A link that stays inside, a set-id bit dropped.
    auto tar = dir.path() / "ok.tar";
    run({"python3", "-c", fmt::format("import tarfile, io\nt = tarfile.open('{}', 'w')\n"
                                      "i = tarfile.TarInfo('bin/tool'); i.size = 2; i.mode = 0o4755; t.addfile(i, io.BytesIO(b'hi'))\n"
                                      "l = tarfile.TarInfo('bin/alias'); l.type = tarfile.SYMTYPE; l.linkname = 'tool'; t.addfile(l)\nt.close()\n",
                                      tar.string())});
    auto dest = dir.path() / "ok.out";
    fs::create_directories(dest);
    auto got = qv::archive::extract_safe(tar, dest);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(slurp(dest / "bin" / "alias"), "hi");
    struct stat st {};
    ASSERT_EQ(::stat((dest / "bin" / "tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    qv::archive::Limits small;
    small.max_total_bytes = 1;
    auto dest2 = dir.path() / "small.out";
    fs::create_directories(dest2);
    EXPECT_FALSE(qv::archive::extract_safe(tar, dest2, small));
}

