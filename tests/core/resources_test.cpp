#include "core/resources.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/env.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

class ResourcesDir : public ::testing::Test {
protected:
    void SetUp() override { qv::env::unset(qv::RESOURCES_DIR_ENV); }
    void TearDown() override { qv::env::unset(qv::RESOURCES_DIR_ENV); }

    // root/a/b/bin/program, with the start script placed where a case asks.
    fs::path tree(const std::vector<std::string>& script_dirs, const std::vector<std::string>& empty_dirs = {})
    {
        for (const auto& d : script_dirs) {
            fs::create_directories(m_root / d);
            std::ofstream(m_root / d / qv::GATEWAY_SCRIPT) << "";
        }
        for (const auto& d : empty_dirs)
            fs::create_directories(m_root / d);
        fs::create_directories(m_root / "a/b/bin");
        return m_root / "a/b/bin/program";
    }

    qv::testing::TempDir m_tmp { "qv-res" };
    fs::path m_root = m_tmp.path();
};

TEST_F(ResourcesDir, EnvironmentVariableWinsUncheckedEvenWhenMissing)
{
    auto exe = tree({ "a/b/bin/resources" });
    qv::env::set(qv::RESOURCES_DIR_ENV, "/no/such/folder");
    EXPECT_EQ(qv::resources_dir_for(exe), fs::path("/no/such/folder"));
    qv::env::set(qv::RESOURCES_DIR_ENV, "/bad\xff");
    EXPECT_EQ(qv::resources_dir_for(exe), m_root / "a/b/bin/resources") << "invalid text is ignored";
}

TEST_F(ResourcesDir, WalksUpToTheNearestResourcesFolderHoldingTheScript)
{
    struct Case {
        std::vector<std::string> with_script;
        std::vector<std::string> without_script;
        std::string expected; // relative to the root
    } cases[] = {
        { { "a/b/bin/resources", "a/resources" }, {}, "a/b/bin/resources" },
        { { "a/b/resources" }, {}, "a/b/resources" },
        { { "a/resources" }, { "a/b/bin/resources", "a/b/resources" }, "a/resources" },
    };
    for (const auto& c : cases) {
        fs::remove_all(m_root / "a");
        auto exe = tree(c.with_script, c.without_script);
        EXPECT_EQ(qv::resources_dir_for(exe), m_root / c.expected);
    }
}

TEST_F(ResourcesDir, FallsBackToTheDevelopmentPath)
{
    auto exe = tree({}, { "a/b/bin/resources" });
    EXPECT_EQ(qv::resources_dir_for(exe), fs::path(qv::DEV_RESOURCES_DIR));
    EXPECT_EQ(qv::resources_dir_for(std::nullopt), fs::path(qv::DEV_RESOURCES_DIR));
    EXPECT_EQ(fs::path(qv::DEV_RESOURCES_DIR).filename(), "resources");
}

} // namespace
