#include "modules/installer.h"

#include <fstream>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "core/http.h"
#include "module_fixtures.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"
#include "support/test_ca.h"

namespace qv::modules::installer {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeCloud;
using testing::Reply;
using testing::modules::Entry;
using testing::modules::fixtures;
using testing::modules::manifest_text;
using testing::modules::module_entries;
using testing::modules::read_bytes;
using testing::modules::write_tar_gz;

Reply archive_reply(std::string bytes)
{
    auto r = Reply::text(200, std::move(bytes));
    r.content_type = "application/gzip";
    return r;
}

// Everything in the modules folder except the installs themselves and ".tmp".
std::vector<std::string> working_leftovers(const stdfs::path& modules)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(modules, ec)) {
        auto name = e.path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name.find(".old-") != std::string::npos || name == "__flattened__")
            out.push_back(name);
    }
    for (const auto& e : stdfs::directory_iterator(modules / ".tmp", ec))
        out.push_back(".tmp/" + e.path().filename().string());
    return out;
}

class Installer : public ::testing::Test {
protected:
    void SetUp() override { http::set_test_ca_file(testing::TestCa::shared().ca_file().string()); }
    void TearDown() override { http::set_test_ca_file(std::nullopt); }

    testing::TempDir dir;
    stdfs::path modules = dir / "data" / "modules";
    registry::Registry reg;
};

TEST_F(Installer, LocalInstallCopiesChecksAndSwapsInRepeatedly)
{
    for (int round = 0; round < 3; ++round) {
        auto r = install_from_local_dir(modules, reg, fixtures() / "sample-echo");
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->install_dir, (modules / "sample-echo").string());
        EXPECT_EQ(r->verified_files, (std::vector<std::string> { "installer.json", "bin/sample-module" }));
        EXPECT_EQ(reg.get("sample-echo")->install_dir, modules / "sample-echo");
        EXPECT_TRUE(working_leftovers(modules).empty()) << ::testing::PrintToString(working_leftovers(modules));
    }
    auto j = to_json(*install_from_local_dir(modules, reg, fixtures() / "sample-echo"));
    EXPECT_EQ(j.begin().key(), "manifest");
    EXPECT_EQ(j["manifest"]["author"], "Tests");
    EXPECT_TRUE(stdfs::status(modules / "sample-echo" / "bin" / "sample-module").permissions() != stdfs::perms::none);
}

TEST_F(Installer, RefusalsLeaveThePreviousInstallRegisteredAndWorking)
{
    ASSERT_TRUE(install_from_local_dir(modules, reg, fixtures() / "sample-echo"));
    auto before = read_bytes(modules / "sample-echo" / "installer.json");

    struct Case {
        std::string manifest;
        std::string error;
        std::string sums; // SHA256SUMS text, when any
    };
    const std::vector<Case> cases {
        { manifest_text(std::string(65, 'a')), "install: module manifest invalid: unsafe module id: " + std::string(65, 'a') },
        { manifest_text("Sample-echo"), "install: module manifest invalid: unsafe module id: Sample-echo" },
        { manifest_text("sample.echo"), "install: module manifest invalid: unsafe module id: sample.echo" },
        { manifest_text("sample-echo", "1.0.0", "../../bin/sh"), "install: module manifest invalid: unsafe binary name: ../../bin/sh" },
        { manifest_text("sample-echo", "1.0.0", "/bin/sh"), "install: module manifest invalid: unsafe binary name: /bin/sh" },
        { R"({"id":"sample-echo","name":"n","version":"1","minQvVersion":"1.2.0","binary":{"name":"p"}})",
          "install: module 'sample-echo' version current requires QV base >= QV base is 1.2.0-di57.44, module requires 1.2.0 or higher" },
        { manifest_text("sample-echo"), "install: module SHA256 mismatch for 'installer.json': expected " + std::string(64, '0') + ", got ",
          std::string(64, '0') + "  installer.json\n" },
        { manifest_text("sample-echo"), "install: module manifest invalid: SHA256SUMS references missing file: ../outside",
          std::string(64, '0') + "  ../outside\n" },
    };
    for (const auto& c : cases) {
        testing::TempDir source;
        std::ofstream(source / "installer.json") << c.manifest;
        if (!c.sums.empty())
            std::ofstream(source / "SHA256SUMS") << c.sums;
        auto r = install_from_local_dir(modules, reg, source.path());
        ASSERT_FALSE(r) << c.manifest;
        EXPECT_TRUE(("install: " + r.error().message).starts_with(c.error)) << r.error().message;
        EXPECT_EQ(read_bytes(modules / "sample-echo" / "installer.json"), before);
        EXPECT_EQ(reg.get("sample-echo")->install_dir, modules / "sample-echo");
        EXPECT_TRUE(working_leftovers(modules).empty());
    }
    EXPECT_FALSE(stdfs::exists(dir / "data" / "aaaa"));
    auto missing = install_from_local_dir(modules, reg, dir / "nope");
    EXPECT_EQ(missing.error().message, "module manifest invalid: source dir does not exist: " + (dir / "nope").string());
}

TEST_F(Installer, LocalCopySkipsLinksAndSpecialBits)
{
    testing::TempDir source;
    std::ofstream(source / "installer.json") << manifest_text("linky");
    stdfs::create_directories(source / "bin");
    std::ofstream(source / "bin" / "sample-module") << "#!";
    ::chmod((source / "bin" / "sample-module").c_str(), 04755);
    stdfs::create_symlink("/etc/passwd", source / "passwd");
    ASSERT_TRUE(install_from_local_dir(modules, reg, source.path()));
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(modules / "linky" / "passwd")));
    struct stat st {};
    ASSERT_EQ(::stat((modules / "linky" / "bin" / "sample-module").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(Installer, InstallFromHttpsUrlWithAndWithoutWrapperFolder)
{
    FakeCloud cloud(FakeCloud::Options { .tls = true, .defaults = false });
    cloud.on("GET", "/files/plain.tar.gz", archive_reply(read_bytes(fixtures() / "sample-echo.tar.gz")));
    cloud.on("GET", "/files/wrapped.tar.gz", archive_reply(read_bytes(fixtures() / "sample-echo-wrapped.tar.gz")));
    cloud.on("GET", "/go", Reply::redirect(302, cloud.base_url() + "/files/wrapped.tar.gz"));

    for (auto path : { "/files/plain.tar.gz?sig=SECRET123", "/files/wrapped.tar.gz", "/go" }) {
        ::testing::internal::CaptureStderr();
        auto r = install_from_url(modules, reg, InstallSource { "sample-echo", cloud.base_url() + path });
        auto err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r) << path << ": " << r.error().message;
        EXPECT_EQ(r->verified_files, (std::vector<std::string> { "installer.json", "bin/sample-module" }));
        EXPECT_TRUE(stdfs::is_regular_file(modules / "sample-echo" / "bin" / "sample-module")) << path;
        EXPECT_FALSE(stdfs::exists(modules / "sample-echo" / "sample-echo-1.0.0"));
        EXPECT_NE(err.find("[modules] install_from_url: downloading " + cloud.base_url()), std::string::npos) << err;
        EXPECT_NE(err.find("[modules] installed sample-echo v1.0.0 from bytes (2 files verified)"), std::string::npos) << err;
        // A signed URL's query may carry a token: it never reaches a log line.
        EXPECT_EQ(err.find("SECRET123"), std::string::npos) << err;
        EXPECT_TRUE(working_leftovers(modules).empty()) << ::testing::PrintToString(working_leftovers(modules));
    }
    EXPECT_EQ(reg.len(), 1u);
}

TEST_F(Installer, DownloadPolicyLimitsAndStatusTexts)
{
    FakeCloud plain(FakeCloud::Options { .tls = false, .defaults = false });
    plain.on("GET", "/files/ok.tar.gz", archive_reply(read_bytes(fixtures() / "sample-noread.tar.gz")));
    plain.on("GET", "/stall", Reply::hang());
    plain.on("GET", "/to-remote", Reply::redirect(302, "http://192.0.2.7/x.tar.gz"));
    plain.on("GET", "/loop", Reply::redirect(302, plain.base_url() + "/loop"));

    // Plain http is fine for this machine.
    ASSERT_TRUE(install_from_url(modules, reg, InstallSource { "sample-noread", plain.base_url() + "/files/ok.tar.gz" }));

    DownloadLimits small;
    small.max_download_bytes = 1000;
    small.stall_timeout = std::chrono::seconds(1);
    small.max_redirects = 3;
    struct Case {
        std::string url;
        std::string error;
    };
    const std::vector<Case> cases {
        { "http://192.0.2.7/m.tar.gz", "module download failed: fetch http://192.0.2.7/m.tar.gz: plain http is only accepted for this machine" },
        { "https://user:hunter2@127.0.0.1:1/m.tar.gz", "module download failed: fetch https://127.0.0.1:1/m.tar.gz: URLs with a user part" },
        { "ftp://127.0.0.1/m.tar.gz", "module download failed: fetch ftp://127.0.0.1/m.tar.gz: URL scheme not allowed: ftp" },
        { "file:///etc/passwd", "module download failed: fetch file:///etc/passwd: not an absolute URL" },
        { plain.base_url() + "/to-remote", "module download failed: fetch http://192.0.2.7/x.tar.gz: plain http is only accepted" },
        { plain.base_url() + "/loop", "module download failed: fetch " + plain.base_url() + "/loop: more than 3 redirects" },
        { plain.base_url() + "/missing.tar.gz", "module download failed: HTTP 404 Not Found from " + plain.base_url() + "/missing.tar.gz" },
        { plain.base_url() + "/files/ok.tar.gz", "module download failed: read body from " + plain.base_url()
                                                     + "/files/ok.tar.gz: the download is larger than 1000 bytes" },
        { plain.base_url() + "/stall", "module download failed: fetch " + plain.base_url() + "/stall: " },
    };
    for (const auto& c : cases) {
        auto r = install_from_url(modules, reg, InstallSource { "sample-noread", c.url }, small);
        ASSERT_FALSE(r) << c.url;
        EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
        EXPECT_EQ(r.error().message.find("hunter2"), std::string::npos);
        EXPECT_EQ(reg.get("sample-noread")->install_dir, modules / "sample-noread");
        EXPECT_TRUE(working_leftovers(modules).empty()) << c.url;
    }
    auto bad_id = install_from_url(modules, reg, InstallSource { "Bad", plain.base_url() + "/files/ok.tar.gz" });
    EXPECT_EQ(bad_id.error().message, "module manifest invalid: unsafe module id: Bad");
}

TEST_F(Installer, HostileArchivesAreRefusedAndNothingLandsOutside)
{
    ASSERT_TRUE(install_from_local_dir(modules, reg, fixtures() / "sample-echo"));
    auto before = read_bytes(modules / "sample-echo" / "installer.json");
    auto outside = dir / "data" / "escaped";
    auto abs_target = dir / "abs-target";
    auto good = module_entries(manifest_text("sample-echo", "2.0.0"));
    auto with = [&](std::vector<Entry> extra) {
        auto all = good;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    std::vector<Entry> many;
    for (int i = 0; i < 100000; ++i)
        many.push_back(Entry { .path = fmt::format("e{}", i), .data = "" });

    struct Case {
        std::string name;
        std::vector<Entry> entries;
        std::string error; // after "extract tarball into <stage>: ", or the whole text
        bool whole = false;
    };
    std::vector<Case> cases {
        { "dotdot", with({ { .path = "../escaped", .data = "x" } }), "refusing entry \"../escaped\": its path leaves the extraction folder" },
        { "absolute", with({ { .path = abs_target.string(), .data = "x" } }), "refusing entry \"" + abs_target.string() + "\": its path leaves" },
        { "symlink-root", with({ { .path = "root", .kind = Entry::Kind::Symlink, .link = "/" },
                                     { .path = "root" + (dir / "via-root").string(), .data = "x" } }),
          "refusing entry \"root\": its link target leaves the extraction folder" },
        { "symlink-up", with({ { .path = "up", .kind = Entry::Kind::Symlink, .link = "../../.." } }), "refusing entry \"up\": its link target" },
        { "link-chain", with({ { .path = "self", .kind = Entry::Kind::Symlink, .link = "." },
                                   { .path = "up1", .kind = Entry::Kind::Symlink, .link = "self/.." },
                                   { .path = "up2", .kind = Entry::Kind::Symlink, .link = "up1/.." },
                                   { .path = "SHA256SUMS", .data = std::string(64, '0') + "  up2/secret.txt\n" } }),
          "refusing entry \"up1\": its link target leaves the extraction folder" },
        { "link-above-wrapper", [&] {
             auto wrapped = good;
             for (auto& e : wrapped)
                 e.path = "wrap/" + e.path;
             wrapped.push_back(Entry { .path = "wrap/esc", .kind = Entry::Kind::Symlink, .link = ".." });
             return wrapped;
         }(),
          "refusing entry \"esc\": its link target leaves the extraction folder" },
        { "through-link", with({ { .path = "lib", .kind = Entry::Kind::Symlink, .link = "bin" }, { .path = "lib/evil", .data = "x" } }),
          "refusing entry \"lib/evil\": it would be written through a link" },
        { "hardlink", with({ { .path = "passwd", .kind = Entry::Kind::Hardlink, .link = "/etc/passwd" } }),
          "refusing entry \"passwd\": its hard link target leaves the extraction folder" },
        { "device", with({ { .path = "null", .kind = Entry::Kind::CharDevice } }), "refusing entry \"null\": devices, pipes and sockets" },
        { "fifo", with({ { .path = "pipe", .kind = Entry::Kind::Fifo } }), "refusing entry \"pipe\": devices, pipes and sockets" },
        { "many", many, "the archive has more than 20000 entries" },
        { "bomb", with({ { .path = "zeros", .data = "x", .size = 1000000000ull } }), "refusing entry \"zeros\": the archive unpacks to more than" },
        { "checksum", with({ { .path = "SHA256SUMS", .data = std::string(64, 'a') + "  installer.json\n" } }),
          "module SHA256 mismatch for 'installer.json': expected " + std::string(64, 'a') + ", got ", true },
        { "binary-up", module_entries(manifest_text("sample-echo", "2.0.0", "../../bin/sh")),
          "module manifest invalid: unsafe binary name: ../../bin/sh", true },
        { "binary-abs", module_entries(manifest_text("sample-echo", "2.0.0", "/bin/sh")), "module manifest invalid: unsafe binary name: /bin/sh",
          true },
        { "other-id", module_entries(manifest_text("other")), "module manifest invalid: manifest id mismatch: expected sample-echo, got other",
          true },
    };
    FakeCloud cloud(FakeCloud::Options { .tls = false, .defaults = false });
    auto serve = [&](const std::string& name, std::string bytes) {
        cloud.on("GET", "/" + name + ".tar.gz", archive_reply(std::move(bytes)));
        return cloud.base_url() + "/" + name + ".tar.gz";
    };
    DownloadLimits limits;
    for (const auto& c : cases) {
        auto file = dir / (c.name + ".tar.gz");
        write_tar_gz(file, c.entries);
        auto r = install_from_url(modules, reg, InstallSource { "sample-echo", serve(c.name, read_bytes(file)) }, limits);
        ASSERT_FALSE(r) << c.name;
        auto& text = r.error().message;
        if (c.whole) {
            EXPECT_TRUE(text.starts_with(c.error)) << c.name << ": " << text;
        } else {
            EXPECT_TRUE(text.starts_with("module download failed: extract tarball into " + (modules / "sample-echo.tmp-").string())) << text;
            EXPECT_NE(text.find(": " + c.error), std::string::npos) << c.name << ": " << text;
        }
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(outside))) << c.name;
        EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(abs_target))) << c.name;
        EXPECT_FALSE(stdfs::exists(dir / "via-root")) << c.name;
        EXPECT_EQ(read_bytes(modules / "sample-echo" / "installer.json"), before) << c.name;
        EXPECT_EQ(reg.get("sample-echo")->install_dir, modules / "sample-echo");
        EXPECT_TRUE(working_leftovers(modules).empty()) << c.name << ::testing::PrintToString(working_leftovers(modules));
    }

    // A cut-off download is an unpacking failure too.
    auto whole = read_bytes(fixtures() / "sample-echo.tar.gz");
    auto r = install_from_url(modules, reg, InstallSource { "sample-echo", serve("truncated", whole.substr(0, whole.size() / 2)) });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("module download failed: extract tarball into ")) << r.error().message;
    EXPECT_EQ(read_bytes(modules / "sample-echo" / "installer.json"), before);

    // A setuid program unpacks without its special bits; links that stay inside are kept.
    auto suid = module_entries(manifest_text("sample-echo", "3.0.0"));
    suid.back().mode = 06755;
    suid.push_back(Entry { .path = "bin/alias", .kind = Entry::Kind::Hardlink, .link = "bin/sample-module" });
    suid.push_back(Entry { .path = "lib", .kind = Entry::Kind::Symlink, .link = "bin" });
    write_tar_gz(dir / "suid.tar.gz", suid);
    auto ok = install_from_url(modules, reg, InstallSource { "sample-echo", serve("suid", read_bytes(dir / "suid.tar.gz")) });
    ASSERT_TRUE(ok) << ok.error().message;
    struct stat st {};
    ASSERT_EQ(::stat((modules / "sample-echo" / "bin" / "sample-module").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(reg.get("sample-echo")->manifest.version, "3.0.0");
    EXPECT_EQ(stdfs::hard_link_count(modules / "sample-echo" / "bin" / "alias"), 2u);
    EXPECT_EQ(stdfs::read_symlink(modules / "sample-echo" / "lib"), "bin");
}

TEST_F(Installer, UninstallRemovesTheFolderThenTheEntry)
{
    ASSERT_TRUE(install_from_local_dir(modules, reg, fixtures() / "sample-echo"));
    EXPECT_EQ(uninstall(modules, reg, "nothing").error().message, "module 'nothing' is not installed");
    EXPECT_EQ(uninstall(modules, reg, "../data").error().message, "module manifest invalid: unsafe module id: ../data");
    ASSERT_TRUE(uninstall(modules, reg, "sample-echo"));
    EXPECT_FALSE(stdfs::exists(modules / "sample-echo"));
    EXPECT_FALSE(reg.get("sample-echo"));
}

TEST_F(Installer, AFailedSwapPutsThePreviousInstallBack)
{
    ASSERT_TRUE(install_from_local_dir(modules, reg, fixtures() / "sample-echo"));
    auto before = read_bytes(modules / "sample-echo" / "installer.json");
    fail_next_swap_for_tests();
    auto local = install_from_local_dir(modules, reg, fixtures() / "sample-echo");
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().message, "io error: Input/output error (os error 5)");

    FakeCloud cloud(FakeCloud::Options { .tls = false, .defaults = false });
    cloud.on("GET", "/m.tar.gz", archive_reply(read_bytes(fixtures() / "sample-echo.tar.gz")));
    fail_next_swap_for_tests();
    auto url = install_from_url(modules, reg, InstallSource { "sample-echo", cloud.base_url() + "/m.tar.gz" });
    ASSERT_FALSE(url);
    EXPECT_TRUE(url.error().message.starts_with("module download failed: rename " + (modules / "sample-echo.tmp-").string())) << url.error().message;
    EXPECT_TRUE(url.error().message.ends_with(" -> " + (modules / "sample-echo").string() + ": Input/output error (os error 5)"));

    EXPECT_EQ(read_bytes(modules / "sample-echo" / "installer.json"), before);
    EXPECT_EQ(reg.get("sample-echo")->install_dir, modules / "sample-echo");
    EXPECT_TRUE(working_leftovers(modules).empty()) << ::testing::PrintToString(working_leftovers(modules));
    // And the next install goes through.
    EXPECT_TRUE(install_from_local_dir(modules, reg, fixtures() / "sample-echo"));
}

TEST_F(Installer, StartUpPutsBackWhatAnInterruptedSwapLeft)
{
    ASSERT_TRUE(install_from_local_dir(modules, reg, fixtures() / "sample-echo"));
    ASSERT_TRUE(install_from_local_dir(modules, reg, fixtures() / "sample-noread"));
    // Cut between moving the old copy aside and renaming the new one in; and after it.
    stdfs::rename(modules / "sample-echo", modules / "sample-echo.old-1111");
    stdfs::copy(modules / "sample-noread", modules / "sample-noread.old-2222", stdfs::copy_options::recursive);
    stdfs::create_directories(modules / "sample-noread.tmp-3333");
    stdfs::create_directories(modules / ".tmp");
    std::ofstream(modules / ".tmp" / "sample-noread-4444.tar.gz") << "partial";
    ::testing::internal::CaptureStderr();
    recover_working_folders(modules);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[modules] restored " + (modules / "sample-echo").string() + " from an interrupted install\n");
    EXPECT_TRUE(stdfs::is_regular_file(modules / "sample-echo" / "installer.json"));
    EXPECT_TRUE(stdfs::is_regular_file(modules / "sample-noread" / "installer.json"));
    EXPECT_TRUE(working_leftovers(modules).empty()) << ::testing::PrintToString(working_leftovers(modules));
}

TEST(InstallerHelpers, RedactionAndWrapperResolution)
{
    EXPECT_EQ(redact_url("https://u:p@host:8443/a/b.tar.gz?token=x#frag"), "https://host:8443/a/b.tar.gz");
    EXPECT_EQ(redact_url("not a url?secret"), "not a url");
    testing::TempDir d;
    stdfs::create_directories(d / "one");
    std::ofstream(d / "one" / "installer.json") << "{}";
    std::ofstream(d / "README") << "x";
    EXPECT_EQ(resolve_manifest_dir(d.path()), d / "one");
    stdfs::create_directories(d / "two");
    EXPECT_EQ(resolve_manifest_dir(d.path()), d.path());
}

TEST(InstallerHelpers, ChecksumFileForms)
{
    testing::TempDir d;
    std::ofstream(d / "a b.txt") << "hello";
    auto digest = crypto::sha256_hex("hello");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(verify_module_checksums(d.path())->empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[modules] no SHA256SUMS at " + (d / "SHA256SUMS").string() + " — skipping verification\n");
    std::ofstream(d / "SHA256SUMS") << "# comment\r\n\r\n" << digest << "  a b.txt\r\n" << digest << "\ta b.txt\nlonely\n";
    EXPECT_EQ(*verify_module_checksums(d.path()), (std::vector<std::string> { "a b.txt", "a b.txt" }));
    std::string upper = digest;
    for (auto& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::ofstream(d / "SHA256SUMS") << upper << " a b.txt\n";
    EXPECT_EQ(verify_module_checksums(d.path()).error().message,
              fmt::format("module SHA256 mismatch for 'a b.txt': expected {}, got {}", upper, digest));
    std::ofstream(d / "SHA256SUMS") << digest << " *a b.txt\n";
    EXPECT_EQ(verify_module_checksums(d.path()).error().message, "module manifest invalid: SHA256SUMS references missing file: *a b.txt");
}

TEST(InstallerHelpers, NothingIsReadThroughALinkThatLeavesTheModule)
{
    testing::TempDir d;
    auto mod = d / "mod";
    stdfs::create_directories(mod);
    std::ofstream(d / "secret.txt") << "outside";
    std::ofstream(d / "outside.json") << manifest_text("sample-echo");
    stdfs::create_symlink("..", mod / "up");
    std::ofstream(mod / "SHA256SUMS") << std::string(64, '0') << "  up/secret.txt\n";
    EXPECT_EQ(verify_module_checksums(mod).error().message, "module manifest invalid: SHA256SUMS references missing file: up/secret.txt");
    stdfs::remove(mod / "SHA256SUMS");
    stdfs::create_symlink("up/secret.txt", mod / "SHA256SUMS");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(verify_module_checksums(mod)->empty());
    ::testing::internal::GetCapturedStderr();
    stdfs::create_symlink("../outside.json", mod / "installer.json");
    auto m = manifest::load_from_dir(mod);
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().message.starts_with("module manifest invalid: could not read " + (mod / "installer.json").string())) << m.error().message;
    EXPECT_EQ(resolve_manifest_dir(d.path()), d.path());
}

} // namespace
} // namespace qv::modules::installer
