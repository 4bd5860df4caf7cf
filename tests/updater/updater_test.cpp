// The updater end to end: a loopback HTTPS update server with the test CA, a key pair and
// signatures made by the independent `minisign` program, the shell's updater operations as
// the update panel calls them, and a temporary installed program folder.

#include "updater/updater.h"

#include "shell/headless_shell.h"
#include "updater/minisign.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/archive.h"
#include "core/base64.h"
#include "core/env.h"
#include "core/process.h"
#include "support/temp_home.h"
#include "support/test_ca.h"
#include "support/update_server.h"

namespace fs = std::filesystem;
using namespace qv::shell;
using qv::Json;
using qv::OrderedJson;

namespace {

constexpr const char* OWN = "qv://localhost/index.html";

using qv::testing::make_release;
using qv::testing::make_tarball;
using qv::testing::MinisignKey;
using qv::testing::slurp;
using qv::testing::spit;
using qv::testing::UpdateServer;

std::string run(std::vector<std::string> argv) { return qv::testing::run_ok(std::move(argv)); }

class Updater : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_key.emplace(m_home / "keys");
        m_server.emplace();
        m_installed = make_release(m_home / "opt", "1.2.0-di57.44");
        auto release = make_release(m_home / "release", "1.3.0");
        m_archive = make_tarball(release, m_home / "quorvane-1.3.0.tar.gz");
        qv::env::set("QV_TEST_CA_FILE", qv::testing::TestCa::shared().ca_file().c_str());
        qv::env::set("QV_UPDATER_ENDPOINT", m_server->url("/latest.json").c_str());
        qv::env::set("QV_UPDATER_PUBLIC_KEY", m_key->public_base64().c_str());
        qv::env::set("QV_UPDATER_INSTALL_DIR", m_installed.c_str());
        qv::env::set("QV_UPDATER_TARGET", "linux-test");
        qv::updater::add_operations(m_shell);
        WindowOptions options;
        options.label = "main";
        ASSERT_TRUE(m_shell.create_window(options));
    }
    void TearDown() override
    {
        for (auto v : {"QV_UPDATER_ENDPOINT", "QV_UPDATER_PUBLIC_KEY", "QV_UPDATER_INSTALL_DIR", "QV_UPDATER_TARGET"})
            qv::env::unset(v);
    }

    // Offers `payload` signed with `signature` (empty: unsigned) as version 1.3.0.
    void offer(const std::string& payload, const std::string& signature)
    {
        m_server->set_manifest(m_server->manifest("1.3.0", "linux-test", signature));
        m_server->set_payload(payload);
    }

    CommandOutcome call(std::string op, Json args = Json::object())
    {
        auto answer = m_shell.invoke("main", OWN, std::move(op), std::move(args));
        EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return answer.get();
    }

    // Check, then download and install; the error text of the first step that fails.
    std::string update()
    {
        auto found = call("updater.check", {{"timeout", 2000}});
        if (!found)
            return found.error().get<std::string>();
        if (found->is_null())
            return "no update";
        auto done = call("updater.download_and_install", {{"rid", (*found)["rid"]}});
        return done ? "" : done.error().get<std::string>();
    }

    std::string installed_version() { return run({(m_installed / "quorvane").string()}); }

    // Nothing but the installed folder is left beside it.
    std::vector<std::string> beside_installed()
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(m_installed.parent_path()))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    qv::testing::TempHome m_home;
    std::optional<MinisignKey> m_key;
    std::optional<UpdateServer> m_server;
    fs::path m_installed, m_archive;
    HeadlessShell m_shell;
};

} // namespace

TEST_F(Updater, AGoodUpdateReportsProgressInstallsAndTheRestartedProgramIsNew)
{
    offer(slurp(m_archive), m_key->sign(m_archive, "timestamp:1 file:quorvane-1.3.0.tar.gz version:1.3.0"));
    auto found = call("updater.check", {{"timeout", 5000}});
    ASSERT_TRUE(found) << found.error().dump();
    EXPECT_EQ((*found)["version"], "1.3.0");
    EXPECT_EQ((*found)["currentVersion"], "1.2.0-di57.44");
    EXPECT_EQ((*found)["body"], "Faster start-up.");
    auto done = call("updater.download_and_install", {{"rid", (*found)["rid"]}});
    ASSERT_TRUE(done) << done.error().dump();

    uint64_t length = 0, chunks = 0;
    std::vector<std::string> kinds;
    for (const auto& e : m_shell.events()) {
        if (e.event != "updater.progress")
            continue;
        EXPECT_EQ(e.target, "main");
        kinds.push_back(e.payload["event"].get<std::string>());
        if (kinds.back() == "Started")
            length = e.payload["data"]["contentLength"].get<uint64_t>();
        if (kinds.back() == "Progress")
            chunks += e.payload["data"]["chunkLength"].get<uint64_t>();
    }
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), "Started");
    EXPECT_EQ(kinds.back(), "Finished");
    EXPECT_EQ(length, fs::file_size(m_archive));
    EXPECT_EQ(chunks, length);

    EXPECT_EQ(installed_version(), "1.3.0\n");
    EXPECT_TRUE(fs::exists(m_installed / "resources" / "quorvane-gateway.mjs"));
    // The old program stays beside it until the new one has started.
    EXPECT_EQ(beside_installed(), (std::vector<std::string> {"quorvane", "quorvane.previous"}));
    EXPECT_EQ(run({(m_installed.parent_path() / "quorvane.previous" / "quorvane").string()}), "1.2.0-di57.44\n");
    ASSERT_TRUE(call("process.restart"));
    EXPECT_TRUE(m_shell.restart_requested());
    qv::updater::remove_previous(m_installed);
    EXPECT_EQ(beside_installed(), std::vector<std::string> {"quorvane"});

    // The running version is now the offered one: nothing newer is offered.
    qv::env::set("QV_UPDATER_INSTALL_DIR", m_installed.c_str());
    auto settings = qv::updater::configured_settings();
    settings.current_version = "1.3.0";
    auto again = qv::updater::check(settings, std::chrono::milliseconds(5000));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(*again);
}

TEST_F(Updater, EveryBadUpdateGivesItsTextAndLeavesTheProgramUntouched)
{
    auto good = slurp(m_archive);
    auto other = m_home / "other.bin";
    spit(other, "not the update");
    const std::string comment = "timestamp:1 file:quorvane-1.3.0.tar.gz";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* text;
    };
    const Case cases[] = {
        {"bad signature", [&] { offer(good, m_key->sign(other, comment)); }, "signature verification failed: the file does not match"},
        {"signature of another version", [&] { offer(good, m_key->sign(m_archive, "timestamp:1 file:quorvane-1.2.9.tar.gz")); },
         "signature verification failed: the trusted comment does not state version 1.3.0"},
        {"unsigned", [&] { offer(good, ""); }, "signature verification failed: the update is not signed"},
        {"truncated download", [&] {
             offer(good, m_key->sign(m_archive, comment));
             m_server->set_payload(good, true);
         }, "update download was cut short"},
        {"manifest 404", [&] { m_server->set_manifest("", "404"); }, "update manifest not found: HTTP 404"},
        {"malformed manifest", [&] { m_server->set_manifest("{\"version\": \"1.3.0\", \"platforms\": "); }, "update manifest is malformed"},
        {"no build for this system", [&] { m_server->set_manifest(R"({"version":"1.3.0","platforms":{"windows-x86_64":{"url":"https://x/y"}}})"); },
         "the update has no build for this system's target linux-test (arch)"},
        {"hanging server", [&] { m_server->set_manifest("", "hang"); }, "network error: the update server localhost:"},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto text = update();
        EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(installed_version(), "1.2.0-di57.44\n") << c.name;
        EXPECT_EQ(beside_installed(), std::vector<std::string> {"quorvane"}) << c.name;
    }
}

TEST_F(Updater, AnInstallFolderThatCannotBeWrittenIsRefusedWithASentence)
{
    offer(slurp(m_archive), m_key->sign(m_archive, "version:1.3.0"));
    qv::env::set("QV_UPDATER_INSTALL_DIR", "/proc/self");
    auto text = update();
    EXPECT_NE(text.find("cannot install the update: /proc is not writable"), std::string::npos) << text;
    EXPECT_EQ(installed_version(), "1.2.0-di57.44\n");
}

TEST_F(Updater, AnArchiveWithoutTheProgramIsNotPutInPlace)
{
    auto empty = m_home / "empty" / "quorvane";
    spit(empty / "README", "no program here");
    auto tarball = make_tarball(empty, m_home / "empty.tar.gz");
    offer(slurp(tarball), m_key->sign(tarball, "version:1.3.0"));
    EXPECT_NE(update().find("the archive holds no program quorvane"), std::string::npos);
    EXPECT_EQ(installed_version(), "1.2.0-di57.44\n");
    EXPECT_EQ(beside_installed(), std::vector<std::string> {"quorvane"});
}

TEST_F(Updater, DownloadThenInstallInTwoSteps_AndAReleasedDownloadLeavesNothing)
{
    offer(slurp(m_archive), m_key->sign(m_archive, "version:1.3.0"));
    auto first = call("updater.check", {{"timeout", 5000}});
    ASSERT_TRUE(first && first->is_object());
    auto rid = (*first)["rid"];
    auto early = call("updater.install", {{"rid", rid}});
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "the update has not been downloaded yet");
    ASSERT_TRUE(call("updater.download", {{"rid", rid}}));
    EXPECT_EQ(installed_version(), "1.2.0-di57.44\n");
    EXPECT_EQ(beside_installed().size(), 2u); // the work folder with the checked download
    ASSERT_TRUE(call("resources.close", {{"rid", rid}}));
    EXPECT_EQ(beside_installed(), std::vector<std::string> {"quorvane"});

    auto second = call("updater.check", {{"timeout", 5000}});
    ASSERT_TRUE(second && second->is_object());
    ASSERT_TRUE(call("updater.download", {{"rid", (*second)["rid"]}}));
    auto done = call("updater.install", {{"rid", (*second)["rid"]}});
    ASSERT_TRUE(done) << done.error().dump();
    EXPECT_EQ(installed_version(), "1.3.0\n");
    EXPECT_EQ(beside_installed(), (std::vector<std::string> {"quorvane", "quorvane.previous"}));
}

TEST_F(Updater, TheUsersOwnFilesBesideTheProgramAreNeverMovedOrRemoved)
{
    offer(slurp(m_archive), m_key->sign(m_archive, "version:1.3.0"));
    const auto previous = m_installed.parent_path() / "quorvane.previous";
    auto refused_for = [&](const fs::path& dir, const std::string& names) {
        return fmt::format("cannot install the update: {} holds files that are not part of the program ({}); an update replaces the "
                           "whole folder, so move them elsewhere and update again",
                           dir.string(), names);
    };
    // A program folder installed by hand: what the release does not hold is the user's.
    spit(m_installed / "my-notes.txt", "mine");
    EXPECT_EQ(update(), refused_for(m_installed, "my-notes.txt"));
    EXPECT_EQ(slurp(m_installed / "my-notes.txt"), "mine");
    EXPECT_EQ(installed_version(), "1.2.0-di57.44\n");
    EXPECT_EQ(beside_installed(), std::vector<std::string> {"quorvane"});
    fs::remove(m_installed / "my-notes.txt");
    ASSERT_EQ(update(), "");
    EXPECT_EQ(installed_version(), "1.3.0\n");

    // The clean-up at the next start removes what the old release owned and nothing else.
    spit(previous / "resources" / "kept.txt", "mine");
    qv::updater::remove_previous(m_installed);
    EXPECT_EQ(slurp(previous / "resources" / "kept.txt"), "mine");
    EXPECT_FALSE(fs::exists(previous / "quorvane"));

    // An installed release knows its own files, in its subfolders too.
    spit(m_installed / "resources" / "mine.txt", "mine");
    spit(m_installed / "extra" / "a", "mine");
    EXPECT_EQ(update(), refused_for(m_installed, "extra, resources/mine.txt"));
    fs::remove_all(m_installed / "extra");
    fs::remove(m_installed / "resources" / "mine.txt");
    EXPECT_EQ(update(), fmt::format("cannot install the update: {} is in the way and holds files that are not part of the "
                                    "program; move it elsewhere and update again",
                                    previous.string()));
    EXPECT_EQ(slurp(previous / "resources" / "kept.txt"), "mine");
    fs::remove_all(previous);
    ASSERT_EQ(update(), "");
    EXPECT_EQ(beside_installed(), (std::vector<std::string> {"quorvane", "quorvane.previous"}));
    qv::updater::remove_previous(m_installed);
    EXPECT_EQ(beside_installed(), std::vector<std::string> {"quorvane"});
}

TEST_F(Updater, ALinkThatClimbsOutOfTheProgramFolderThroughAnotherIsRefused)
{
    struct Case {
        const char* name;
        const char* q;
        const char* refused;
    };
    const Case cases[] = {
        {"above the extraction folder", "d/x/y/p/../..", "refusing entry \"quorvane/q\": its link target leaves the extraction folder"},
        {"above the program folder", "..", "refusing entry \"q\": its link target leaves the extraction folder"},
    };
    for (const auto& c : cases) {
        auto release = make_release(m_home / c.name, "1.3.0");
        fs::create_directories(release / "d" / "x" / "y");
        fs::create_symlink("../../..", release / "d" / "x" / "y" / "p");
        fs::create_symlink(c.q, release / "q");
        auto tarball = make_tarball(release, m_home / (std::string(c.name) + ".tar.gz"));
        offer(slurp(tarball), m_key->sign(tarball, "version:1.3.0"));
        EXPECT_EQ(update(), fmt::format("cannot install the update: {}", c.refused)) << c.name;
        EXPECT_EQ(installed_version(), "1.2.0-di57.44\n") << c.name;
        EXPECT_EQ(beside_installed(), std::vector<std::string> {"quorvane"}) << c.name;
    }
}

TEST_F(Updater, AnOfferThatIsNotASemanticVersionIsRefused)
{
    // Against the running 1.2.0-di57.44: a leading zero would rank 044 above 44.
    for (const char* version : {"1.2.0-di57.044", "1.3.0-é", "vv1.3.0"}) {
        m_server->set_manifest(m_server->manifest(version, "linux-test", m_key->sign(m_archive, "version:1.3.0")));
        EXPECT_EQ(update(), fmt::format("update manifest is malformed: version {} is not a semantic version", version)) << version;
    }
}
