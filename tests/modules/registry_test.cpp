#include "modules/registry.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "module_fixtures.h"
#include "support/temp_home.h"

namespace qv::modules::registry {
namespace {

namespace stdfs = std::filesystem;
using testing::modules::manifest_text;

void make_module(const stdfs::path& dir, const std::string& id, const std::string& version = "1.0.0")
{
    stdfs::create_directories(dir);
    std::ofstream(dir / "installer.json") << manifest_text(id, version);
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        out.push_back(text.substr(start, nl - start));
        start = nl == std::string::npos ? text.size() : nl + 1;
    }
    return out;
}

bool has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Registry, DiscoveryRegistersModulesAndSkipsTheInstallersWorkingFolders)
{
    testing::TempDir dir;
    auto user = dir / "modules";
    make_module(user / "alpha", "alpha");
    make_module(user / "beta", "beta", "2.0.0");
    // Working folders of the installer carry valid manifests but are never registered.
    make_module(user / "alpha.tmp-1234", "alpha", "9.9.9");
    make_module(user / "alpha.old-5678", "alpha", "0.0.1");
    make_module(user / "__flattened__", "flat");
    stdfs::create_directories(user / ".tmp");
    stdfs::create_directories(user / "broken");
    std::ofstream(user / "plain-file") << "x";

    ::testing::internal::CaptureStderr();
    auto reg = Registry::discover(user);
    auto lines = lines_of(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(reg->len(), 2u);
    EXPECT_EQ(reg->get("alpha")->manifest.version, "1.0.0");
    EXPECT_EQ(reg->get("alpha")->install_dir, user / "alpha");
    EXPECT_TRUE(has(lines, "[modules] discovered: id=beta version=2.0.0 path=" + (user / "beta").string()));
    EXPECT_TRUE(has(lines, "[modules] skipping invalid module at " + (user / "broken").string() + ": module manifest invalid: could not read "
                               + (user / "broken" / "installer.json").string() + ": No such file or directory (os error 2)"));
    EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);

    // The resources' copy of a user module stays out; a new one comes in.
    auto bundled = dir / "resources" / "modules";
    make_module(bundled / "alpha", "alpha", "5.0.0");
    make_module(bundled / "gamma", "gamma");
    ::testing::internal::CaptureStderr();
    reg->discover_bundled_into(bundled);
    lines = lines_of(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(reg->get("alpha")->install_dir, user / "alpha");
    EXPECT_TRUE(has(lines, "[modules] bundled: id=alpha already user-installed — keeping user copy"));
    EXPECT_TRUE(has(lines, "[modules] bundled discovered: id=gamma version=1.0.0 path=" + (bundled / "gamma").string()));
    EXPECT_EQ(lines.back(), "[modules] bundled discovery: +1 new, 1 already user-installed (total now 3)");
}

TEST(Registry, MissingFoldersGiveTheirLines)
{
    testing::TempDir dir;
    ::testing::internal::CaptureStderr();
    auto reg = Registry::discover(dir / "none");
    reg->discover_bundled_into(dir / "none2");
    auto lines = lines_of(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[modules] no modules dir at " + (dir / "none").string() + " (No such file or directory (os error 2))");
    EXPECT_EQ(lines[1], "[modules] no bundled modules dir at " + (dir / "none2").string() + " (No such file or directory (os error 2))");
    EXPECT_EQ(reg->len(), 0u);
    EXPECT_TRUE(reg->list().empty());
}

TEST(Registry, OperationsAndRecords)
{
    Registry reg;
    auto m = manifest::parse(manifest_text("x", "2.1.0"));
    ASSERT_TRUE(m);
    reg.register_module(InstalledModule { *m, "/mods/x" });
    EXPECT_FALSE(reg.resolve_command("X_echo"));
    EXPECT_FALSE(reg.resolve_command("nothing"));
    auto found = reg.resolve_command("x_echo");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->second, "echo");
    EXPECT_FALSE(reg.unregister("y"));
    auto list = reg.list();
    ASSERT_EQ(list.size(), 1u);
    OrderedJson j;
    to_json(j, list[0]);
    EXPECT_EQ(dump_compact(j), R"({"id":"x","name":"Module x","subtitle":null,"version":"2.1.0","description":"","installed":true,)"
                               R"("install_dir":"/mods/x","commands":[{"tauri":"x_echo","action":"echo","description":""}],)"
                               R"("ui_hooks":["#x"],"author":null,"publisher_icon":null})");
    EXPECT_TRUE(reg.unregister("x"));
    EXPECT_EQ(reg.len(), 0u);
}

} // namespace
} // namespace qv::modules::registry
