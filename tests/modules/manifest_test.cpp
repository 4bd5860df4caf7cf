#include "modules/manifest.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/semver.h"
#include "support/temp_home.h"

namespace qv::modules::manifest {
namespace {

constexpr const char* MINIMAL = R"({"id":"m","name":"M","version":"1","minQvVersion":"1.0.0","binary":{"name":"prog"}})";

TEST(Manifest, MinimalManifestTakesTheDefaultsAndWritesAllKeysInOrder)
{
    auto m = parse(MINIMAL);
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->binary.type, "sidecar");
    EXPECT_EQ(m->description, "");
    EXPECT_TRUE(m->commands.empty() && m->ui_hooks.empty() && m->assets.empty());
    EXPECT_EQ(dump_compact(to_json(*m)),
              R"({"id":"m","name":"M","subtitle":null,"version":"1","minQvVersion":"1.0.0","description":"",)"
              R"("binary":{"name":"prog","type":"sidecar"},"commands":[],"uiHooks":[],"assets":[],"author":null,"homepage":null,)"
              R"("publisherIcon":null})");

    auto full = parse(R"({"id":"m","name":"M","version":"1","minQvVersion":"1.0.0","binary":{"name":"p","type":"x","extra":1},
        "commands":[{"tauri":"t","action":"a"}],"assets":[{"name":"n","kind":"k","sizeBytes":5,"sha256":null}],"note":"skipped"})");
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(dump_compact(to_json(*full)["commands"]), R"([{"tauri":"t","action":"a","description":""}])");
    EXPECT_EQ(dump_compact(to_json(*full)["assets"]), R"([{"name":"n","kind":"k","downloadUrl":null,"sizeBytes":5,"sha256":null}])");
}

TEST(Manifest, StrictReadingRefusesWhatTheFormDoesNotAllow)
{
    struct Case {
        std::string text;
        std::string starts;
    };
    const std::vector<Case> cases {
        { R"({"id":"m","name":"M","version":"1","minQvVersion":"1"})", "missing field `binary`" },
        { R"({"name":"M","version":"1","minQvVersion":"1","binary":{"name":"p"}})", "missing field `id`" },
        { R"({"id":"m","name":"M","version":"1","minQvVersion":"1","binary":{}})", "missing field `name`" },
        { R"({"id":"m","id":"n","name":"M","version":"1","minQvVersion":"1","binary":{"name":"p"}})", "duplicate field `id`" },
        { R"({"id":"m","name":"M","version":"1","minQvVersion":"1","binary":{"name":"p","name":"q"}})", "duplicate field `name`" },
        { R"({"id":"m","name":"M","version":"1","minQvVersion":"1","binary":{"name":"p"},"commands":[{"tauri":"t"}]})",
          "missing field `action`" },
        { R"({"id":"m","name":"M","version":"1","minQvVersion":"1","binary":"p"})", "invalid type: string \"p\", expected struct BinarySpec" },
        { R"([1])", "invalid type: sequence, expected struct ModuleManifest" },
        { R"({"id":"m","name":"M","version":"1","minQvVersion":"1","binary":{"name":"p"},"commands":null})", "invalid type: null" },
        { R"({"id":"m","name":"M","version":"1","minQvVersion":"1","binary":{"name":"p"},"description":null})", "invalid type: null" },
        { R"({"id":5,"name":"M","version":"1","minQvVersion":"1","binary":{"name":"p"}})", "invalid type: integer `5`" },
        { R"({"id":"m","name":"M","version":"1","minQvVersion":"1","binary":{"name":"p"},"assets":[{"name":"a","kind":"k","sizeBytes":-1}]})",
          "invalid type: integer `-1`, expected u64" },
        { std::string(MINIMAL) + " x", "" },
    };
    for (const auto& c : cases) {
        auto m = parse(c.text);
        ASSERT_FALSE(m) << c.text;
        EXPECT_TRUE(m.error().message.starts_with(c.starts)) << c.text << " -> " << m.error().message;
    }
    // null stands for an absent optional text.
    auto m = parse(R"({"id":"m","name":"M","version":"1","minQvVersion":"1","binary":{"name":"p"},"author":null,"subtitle":"s"})");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->author);
    EXPECT_EQ(m->subtitle, "s");
}

TEST(Manifest, LoadFromDirWrapsEveryFailure)
{
    testing::TempDir dir;
    auto missing = load_from_dir(dir.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "module manifest invalid: could not read " + (dir / "installer.json").string() + ": No such file or directory (os error 2)");
    std::ofstream(dir / "installer.json") << R"({"id":"m","name":"M","version":"1","minQvVersion":"1"})";
    auto bad = load_from_dir(dir.path());
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("module manifest invalid: JSON parse failed: missing field `binary`")) << bad.error().message;
    EXPECT_EQ(bad.error().code, "manifest_invalid");
}

TEST(Manifest, VersionCheckAgainstTheProgramVersion)
{
    struct Case {
        std::string required;
        bool accepted;
    };
    const std::vector<Case> cases {
        { "1.2.0-di57.44", true },  { "1.2.0-di57.43", true },  { "1.1.9", true },        { "0.0.1", true },
        { "1.2.0", false },         { "1.2.0-di57.100", false }, { "1.2.0-rc6", false },  { "1.2.0-di57.44+build5", false },
        { "1.2.1-alpha", false },   { "", true },               { "1.0", true },         { "v1.3.0", true },
        { "01.3.0", true },         { "1.3.0 ", true },
    };
    for (const auto& c : cases) {
        ModuleManifest m;
        m.min_qv_version = c.required;
        ::testing::internal::CaptureStderr();
        auto r = assert_version_compatible_with_module(m);
        auto err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.has_value(), c.accepted) << c.required;
        bool unparsable = !semver::parse(c.required);
        EXPECT_EQ(!err.empty(), unparsable) << c.required << err;
        if (unparsable) {
            EXPECT_EQ(err, "[modules] version check: could not parse current=1.2.0-di57.44 required=" + c.required + " — allowing install\n");
        }
    }
    ModuleManifest m;
    m.min_qv_version = "1.2.0";
    EXPECT_EQ(assert_version_compatible_with_module(m).error().message, "QV base is 1.2.0-di57.44, module requires 1.2.0 or higher");
}

TEST(Manifest, ProgramNamesMustBePlainFileNames)
{
    for (auto bad : { "", ".", "..", "../../bin/sh", "/bin/sh", "bin/x", "a\\b" })
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
    for (auto good : { "prog", "prog.exe", "..prog", "a b" })
        EXPECT_TRUE(is_plain_file_name(good)) << good;
}

} // namespace
} // namespace qv::modules::manifest
