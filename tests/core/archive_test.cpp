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


namespace {

// A tar of (name, link target) pairs: a target makes a link, "/" at the end of a name a
// folder, anything else a small file.
fs::path link_tar(const fs::path& dir, const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries)
{
    auto tar = dir / (name + ".tar");
    std::string script = fmt::format("import tarfile, io\nt = tarfile.open({:?}, 'w')\n", tar.string());
    for (const auto& [path, target] : entries) {
        script += fmt::format("i = tarfile.TarInfo({:?})\n", path);
        if (!target.empty())
            script += fmt::format("i.type = tarfile.SYMTYPE; i.linkname = {:?}; t.addfile(i)\n", target);
        else if (path.ends_with('/'))
            script += "i.type = tarfile.DIRTYPE; t.addfile(i)\n";
        else
            script += "i.size = 1; t.addfile(i, io.BytesIO(b'x'))\n";
    }
    run({"python3", "-c", script + "t.close()\n"});
    return tar;
}

} // namespace

TEST(SafeExtraction, LinksAreResolvedThroughTheLinksBeforeThem)
{
    qv::testing::TempDir dir;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;
        const char* refused; // the refused entry; nullptr: unpacks
    };
    const std::vector<Case> cases {
        {"chain", {{"self", "."}, {"up1", "self/.."}, {"up2", "up1/.."}, {"up3", "up2/.."}}, "up1"},
        {"link to a link that leaves", {{"sub/", ""}, {"sub/l", ".."}, {"m", "sub/l/.."}}, "m"},
        {"deep link then a climb through it", {{"quorvane/d/x/y/", ""}, {"quorvane/d/x/y/p", "../../.."}, {"quorvane/q", "d/x/y/p/../.."}}, "quorvane/q"},
        {"link replaced by a folder", {{"x", "sub"}, {"x/", ""}}, "x/"},
        {"link replaced by a file", {{"sub/", ""}, {"x", "sub"}, {"x", ""}}, "x"},
        {"absolute", {{"a", "/tmp"}}, "a"},
        {"absolute, doubled", {{"a", "//etc"}}, "a"},
        {"dot-dot at the root", {{"a", ".."}}, "a"},
        {"dot-dot after a folder", {{"bin/", ""}, {"a", "bin/../.."}}, "a"},
        {"dot-dot after a name not made yet", {{"a", "later/../.."}}, "a"},
        {"a link in a loop", {{"a", "b"}, {"b", "a/x"}}, nullptr},
        {"links that stay inside", {{"bin/", ""}, {"bin/tool", ""}, {"bin/up", ".."}, {"alias", "bin/up/bin/tool"}, {"later", "lib/x"}, {"lib/x", ""}}, nullptr},
    };
    for (const auto& c : cases) {
        auto tar = link_tar(dir.path(), c.name, c.entries);
        auto dest = dir.path() / c.name / "out";
        fs::create_directories(dest);
        auto got = qv::archive::extract_safe(tar, dest);
        if (!c.refused) {
            EXPECT_TRUE(got) << c.name << ": " << got.error().message;
            continue;
        }
        ASSERT_FALSE(got) << c.name;
        auto kind = std::string_view(c.name).starts_with("link replaced") ? "it would be written through a link" : "its link target leaves the extraction folder";
        EXPECT_EQ(got.error().message, fmt::format("refusing entry {:?}: {}", c.refused, kind)) << c.name;
    }
    EXPECT_EQ(slurp(dir.path() / "links that stay inside" / "out" / "alias"), "x");
}

TEST(SafeExtraction, AFolderThatBecomesTheWholeInstallKeepsItsLinksInside)
{
    qv::testing::TempDir dir;
    // Inside the extraction folder, but one level above the top folder that is installed.
    auto tar = link_tar(dir.path(), "wrapped", {{"quorvane/d/x/y/", ""}, {"quorvane/d/x/y/p", "../../.."}, {"quorvane/q", "d/x/y/p/.."}, {"quorvane/ok", "d/x"}});
    auto dest = dir.path() / "out";
    fs::create_directories(dest);
    ASSERT_TRUE(qv::archive::extract_safe(tar, dest));
    EXPECT_TRUE(qv::archive::check_links_stay_inside(dest));
    auto got = qv::archive::check_links_stay_inside(dest / "quorvane");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "refusing entry \"q\": its link target leaves the extraction folder");
}
