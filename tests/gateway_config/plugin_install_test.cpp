// The gateway plugin copied from the resources into the extensions folder.

#include <sys/stat.h>

#include "bootstrap/plugin_install.h"
#include "core/crypto.h"
#include "core/env.h"
#include "core/resources.h"
#include "support.h"

namespace qv::gwtest {
namespace {

using namespace qv::bootstrap;

class PluginInstall : public GatewayHome {
protected:
    PluginInstall()
    {
        env::set(RESOURCES_DIR_ENV, (m_home / "res").string());
        write_text(source() / "didideza.plugin.json", R"({"id":"vora","name":"VORA"})");
        write_text(source() / "index.js", "module.exports = 1;\n");
        write_text(source() / "quorvane-tools", "#!/bin/sh\n");
        write_text(source() / "unlisted.txt", "not shipped");
        fs::permissions(source() / "quorvane-tools", fs::perms(0755));
    }
    ~PluginInstall() override { env::unset(RESOURCES_DIR_ENV); }
    fs::path source() const { return m_home / "res" / "vora-plugin"; }
    fs::path dest() const { return m_home / ".quorvane" / "extensions" / "vora"; }
};

TEST_F(PluginInstall, CopiesOnlyWhenAShippedFileChanged)
{
    auto first = install_vora_plugin();
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->result, CopyResult::Installed);
    EXPECT_EQ(install_line(first), "[quorvane] vora plugin: installed fresh");
    EXPECT_EQ(first->destination, dest());

    EXPECT_EQ(read_text(dest() / PLUGIN_MARKER_NAME),
              "didideza.plugin.json " + crypto::sha256_hex(R"({"id":"vora","name":"VORA"})") + "\n" + "index.js "
                  + crypto::sha256_hex("module.exports = 1;\n") + "\n" + "quorvane-tools " + crypto::sha256_hex("#!/bin/sh\n") + "\n");
    expect_file_is_fixture(dest() / "didideza.plugin.json", "plugin_manifest.json");
    EXPECT_EQ(read_text(source() / "didideza.plugin.json"), R"({"id":"vora","name":"VORA"})") << "the shipped file is left alone";
    EXPECT_FALSE(fs::exists(dest() / "unlisted.txt"));
    EXPECT_EQ(fs::status(dest() / "quorvane-tools").permissions() & fs::perms::all, fs::perms(0755));
    struct stat st {};
    ::stat(state_dir().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto second = install_vora_plugin();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->result, CopyResult::Unchanged);
    EXPECT_EQ(install_line(second), "[quorvane] vora plugin: present (no change)");

    write_text(source() / "index.js", "module.exports = 2;\n");
    write_text(dest() / "quorvane-tools", "stale");
    ASSERT_EQ(install_vora_plugin()->result, CopyResult::Installed);
    EXPECT_EQ(read_text(dest() / "quorvane-tools"), "#!/bin/sh\n") << "every present file is copied again";
    ASSERT_EQ(install_vora_plugin()->result, CopyResult::Unchanged);

    fs::remove_all(dest());
    ASSERT_EQ(install_vora_plugin()->result, CopyResult::Installed);
    EXPECT_TRUE(fs::is_regular_file(dest() / "index.js"));
}

TEST_F(PluginInstall, MissingSourceAndBrokenManifest)
{
    fs::remove_all(source());
    auto missing = install_vora_plugin();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->result, CopyResult::SourceMissing);
    EXPECT_EQ(install_line(missing), "[quorvane] vora plugin: source missing in bundle (skipping)");

    write_text(source() / "didideza.plugin.json", "{broken");
    auto broken = install_vora_plugin();
    ASSERT_FALSE(broken);
    EXPECT_TRUE(install_line(broken).starts_with("[quorvane] vora plugin install error: parse manifest: ")) << install_line(broken);
    EXPECT_FALSE(fs::exists(dest() / PLUGIN_MARKER_NAME)) << "a failed installation is retried in full";
}

TEST_F(PluginInstall, FailedCopyWritesNoMarkerAndIsRetriedInFull)
{
    // A folder where index.js goes: that copy fails after the manifest was copied.
    fs::create_directories(dest() / "index.js" / "x");
    auto failed = install_vora_plugin();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(install_line(failed).starts_with("[quorvane] vora plugin install error: copy ")) << install_line(failed);
    EXPECT_TRUE(fs::is_regular_file(dest() / "didideza.plugin.json")) << "files copied before the error stay";
    EXPECT_FALSE(fs::exists(dest() / PLUGIN_MARKER_NAME));

    fs::remove_all(dest() / "index.js");
    auto retried = install_vora_plugin();
    ASSERT_TRUE(retried) << retried.error().message;
    EXPECT_EQ(retried->result, CopyResult::Installed);
    EXPECT_EQ(read_text(dest() / "index.js"), "module.exports = 1;\n");
    EXPECT_EQ(read_text(dest() / PLUGIN_MARKER_NAME), *plugin_manifest_text(source()));
}

} // namespace
} // namespace qv::gwtest
