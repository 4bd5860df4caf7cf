#include "modules/cloud_commands.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/resources.h"
#include "modules/catalog.h"
#include "modules/registry.h"
#include "module_fixtures.h"
#include "support/cloud_client.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"

namespace qv::modules {
namespace {

namespace stdfs = std::filesystem;
using testing::FakeCloud;
using testing::Reply;

class Cloud : public ::testing::Test {
protected:
    void SetUp() override
    {
        stdfs::create_directories(resources);
        env::set("VORA_BASE", cloud.base_url());
        env::set("VORA_API_KEY", "tok-1");
        env::set(RESOURCES_DIR_ENV, resources.string());
        std::ofstream(resources / catalog::CATALOG_FILE) << R"([{"id":"b","name":"beta","category":"Data"},
            {"id":"a","name":"Alpha","category":"data","version":"1.10.0"},{"id":"c","name":"alpha","version":"1.9.0"}])";
    }
    void TearDown() override
    {
        env::unset("VORA_BASE");
        env::unset("VORA_API_KEY");
        env::unset(RESOURCES_DIR_ENV);
    }
    testing::TempHome home;
    stdfs::path resources = home / "resources";
    FakeCloud cloud { FakeCloud::Options { .tls = false, .defaults = false } };
    registry::Registry reg;
    qv::cloud::Client client = qv::testing::account_client();
};

TEST_F(Cloud, RunModuleEncodesTheIdAndSendsTheBodyInKeyOrder)
{
    cloud.on("POST", "/v1/modules/{id}/run", Reply::json(200, { { "outputs", "done" } }));
    auto r = run_module(client, "a b/c", "tool", Json { { "x", 1 } }, std::nullopt);
    ASSERT_TRUE(r) << r.error().message;
    auto sent = cloud.requests("POST", "/v1/modules/a%20b%2Fc/run");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"inputs":{"x":1},"surface":"tauri","tool":"tool"})");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(sent[0].header("accept"), "application/json");
    ASSERT_TRUE(run_module(client, "m", "t", nullptr, ""));
    EXPECT_EQ(cloud.requests("POST", "/v1/modules/m/run")[0].body, R"({"inputs":null,"surface":"","tool":"t"})");

    cloud.on("POST", "/v1/modules/{id}/run", Reply::text(500, std::string(600, 'e')));
    EXPECT_EQ(run_module(client, "a b/c", "tool", 1, std::nullopt).error().message, "/v1/modules/a b/c/run: HTTP 500: " + std::string(512, 'e') + "…");
    cloud.on("POST", "/v1/modules/{id}/run", Reply::text(200, "not json"));
    EXPECT_TRUE(run_module(client, "a b/c", "tool", 1, std::nullopt).error().message.starts_with("parse /v1/modules/a b/c/run: "));
    EXPECT_EQ(run_module(client, "", "t", 1, std::nullopt).error().message, "module_id is required");
    EXPECT_EQ(run_module(client, "m", "", 1, std::nullopt).error().message, "tool is required");
}

TEST_F(Cloud, MarketplaceQueryAndFallbacks)
{
    cloud.on("GET", "/v1/marketplace/modules", Reply::json(200, { { "modules", Json::array() } }));
    ASSERT_TRUE(list_marketplace_modules(client, &reg, "AI & Data", "recent"));
    ASSERT_TRUE(list_marketplace_modules(client, &reg, "", std::nullopt));
    auto sent = cloud.requests("GET", "/v1/marketplace/modules");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].query, "category=AI%20%26%20Data&sort=recent");
    EXPECT_EQ(sent[1].query, "");
    EXPECT_EQ(list_marketplace_modules(client, &reg, std::nullopt, "Recent").error().message, "invalid sort: Recent");
    EXPECT_EQ(cloud.requests("GET", "/v1/marketplace/modules").size(), 2u);

    cloud.on("GET", "/v1/marketplace/modules", Reply::json(403, {}));
    auto degraded = list_marketplace_modules(client, &reg, "data", std::nullopt);
    ASSERT_TRUE(degraded);
    EXPECT_EQ((*degraded)["auth_degraded"], true);
    EXPECT_EQ((*degraded)["message"], "Showing bundled catalog — sign in to see your account's modules.");
    EXPECT_EQ((*degraded)["modules"].size(), 2u);
    cloud.on("GET", "/v1/marketplace/modules", Reply::json(404, {}));
    auto offline = list_marketplace_modules(client, &reg, std::nullopt, std::nullopt);
    ASSERT_TRUE(offline);
    EXPECT_FALSE(offline->contains("auth_degraded"));
    EXPECT_EQ((*offline)["message"], "Showing bundled catalog — VORA marketplace is offline.");
    EXPECT_EQ((*offline)["source"], "bundled");
    cloud.on("GET", "/v1/marketplace/modules", Reply::text(500, "down"));
    EXPECT_EQ(list_marketplace_modules(client, &reg, std::nullopt, std::nullopt).error().message, "/v1/marketplace/modules: HTTP 500: down");

    env::unset("VORA_API_KEY");
    EXPECT_EQ(list_marketplace_modules(client, &reg, std::nullopt, "Recent").error().message, "not logged in");
}

TEST_F(Cloud, InstalledCategoriesInstallAndUninstall)
{
    env::set("VORA_BASE", cloud.base_url() + "/v1//");
    cloud.on("POST", "/v1/modules/install", Reply::json(200, { { "ok", true } }));
    ASSERT_TRUE(install_module(client, "voice"));
    auto sent = cloud.requests("POST", "/v1/modules/install");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"module_id":"voice"})");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    cloud.on("POST", "/v1/modules/install", Reply::json(404, {}));
    EXPECT_EQ(install_module(client, "voice").error().message, INSTALL_OFFLINE_TEXT);
    EXPECT_EQ(install_module(client, "").error().message, "module_id is required");
    cloud.on("POST", "/v1/modules/uninstall", Reply::text(404, "gone"));
    EXPECT_EQ(uninstall_module(client, "voice").error().message, "/v1/modules/uninstall: HTTP 404: gone");

    cloud.on("GET", "/v1/modules/installed", Reply::json(404, {}));
    EXPECT_TRUE(list_installed_modules(client, &reg).error().message.starts_with("/v1/modules/installed: HTTP 404: "));
    cloud.on("GET", "/v1/modules/installed", Reply::json(401, {}));
    auto local = list_installed_modules(client, &reg);
    ASSERT_TRUE(local);
    EXPECT_EQ(dump_compact(*local), R"({"auth_degraded":true,"message":"Showing locally installed modules — sign in to sync with your )"
                                    R"(account.","modules":[],"source":"local_registry"})");
    auto m = manifest::parse(testing::modules::manifest_text("x", "2.1.0"));
    reg.register_module(registry::InstalledModule { *m, "/m/x" });
    EXPECT_EQ(dump_compact((*list_installed_modules(client, &reg))["modules"]),
              R"([{"id":"x","installed":true,"module_id":"x","name":"Module x","source":"local_registry","version":"2.1.0"}])");

    cloud.on("GET", "/v1/categories", Reply::json(404, {}));
    auto cats = list_categories(client);
    ASSERT_TRUE(cats);
    EXPECT_EQ(dump_compact(*cats), R"({"categories":[{"count":1,"id":"Data","name":"Data","slug":"Data"},)"
                                   R"({"count":1,"id":"Other","name":"Other","slug":"Other"},{"count":1,"id":"data","name":"data","slug":"data"}],)"
                                   R"("source":"bundled"})");
    EXPECT_FALSE(cloud.requests("GET", "/v1/categories")[0].header("authorization"));
    cloud.on("GET", "/v1/categories", Reply::json(401, {}));
    EXPECT_TRUE(list_categories(client).error().message.starts_with("/v1/categories: ")) << list_categories(client).error().message;
}

TEST_F(Cloud, TransportFailureIsAlwaysAnError)
{
    cloud.on("GET", "/v1/marketplace/modules", Reply::hang());
    CloudTimeouts quick;
    quick.list = std::chrono::milliseconds(300);
    EXPECT_TRUE(list_marketplace_modules(client, &reg, std::nullopt, std::nullopt, quick).error().message.starts_with("/v1/marketplace/modules: "));

    env::set("VORA_BASE", "http://127.0.0.1:1");
    EXPECT_TRUE(list_marketplace_modules(client, &reg, std::nullopt, std::nullopt).error().message.starts_with("/v1/marketplace/modules: "));
    EXPECT_TRUE(list_categories(client).error().message.starts_with("/v1/categories: "));
    EXPECT_TRUE(list_installed_modules(client, &reg).error().message.starts_with("/v1/modules/installed: "));
}

TEST(Catalog, EntriesDefaultsFiltersAndStableSorts)
{
    registry::Registry reg;
    auto m = manifest::parse(testing::modules::manifest_text("x", "2.1.0"));
    reg.register_module(registry::InstalledModule { *m, "/m/x" });
    std::vector<Json> raw { Json { { "id", "x" } }, Json { { "id", 5 } }, Json("abc"), Json { { "id", "" }, { "tags", "a" } },
                            Json { { "id", "X" }, { "tags", { "a", 1, "b" } } } };
    auto answer = catalog::catalog_response_from(raw, &reg, std::nullopt, "");
    ASSERT_EQ(answer["modules"].size(), 3u);
    EXPECT_EQ(answer["modules"][0].dump(),
              R"({"category":"Other","description":"","icon":"🧩","id":"x","installed":true,"installed_version":"2.1.0",)"
              R"("min_qv_version":null,"name":"x","publisher":"Brenmoor Cloud","subtitle":null,"tags":[],"version":"0.0.0"})");
    EXPECT_EQ(answer["modules"][1]["id"], "");
    EXPECT_EQ(answer["modules"][2]["installed"], false);
    EXPECT_EQ(answer["modules"][2]["tags"], Json({ "a", "b" }));

    auto named = [](std::vector<std::pair<std::string, std::string>> items) {
        std::vector<Json> out;
        for (auto& [name, extra] : items)
            out.push_back(Json { { "id", name }, { "name", name }, { "category", extra }, { "version", extra } });
        return out;
    };
    auto names = [](const Json& a, const char* key) {
        std::vector<std::string> out;
        for (const auto& e : a["modules"])
            out.push_back(e[key]);
        return out;
    };
    auto sorted = catalog::catalog_response_from(named({ { "beta", "1" }, { "Alpha", "2" }, { "alpha", "3" } }), nullptr, std::nullopt, std::nullopt);
    EXPECT_EQ(names(sorted, "category"), (std::vector<std::string> { "2", "3", "1" }));
    auto recent = catalog::catalog_response_from(named({ { "a", "1.9.0" }, { "b", "1.10.0" }, { "c", "2.0.0" } }), nullptr, std::nullopt, "recent");
    EXPECT_EQ(names(recent, "version"), (std::vector<std::string> { "2.0.0", "1.9.0", "1.10.0" }));
    auto filtered = catalog::catalog_response_from(named({ { "a", "AI" }, { "b", "Ai" }, { "c", "AI " }, { "d", "ÄI" } }), nullptr, "ai", "");
    EXPECT_EQ(names(filtered, "id"), (std::vector<std::string> { "a", "b" }));
}

TEST(Catalog, CandidatesInOrderWithTheirLines)
{
    testing::TempDir d;
    std::ofstream(d / "bad.json") << R"({"not":"an array"})";
    std::ofstream(d / "good.json") << R"([{"id":"x"}])";
    ::testing::internal::CaptureStderr();
    auto raw = catalog::load_catalog_from({ d / "missing.json", d / "bad.json", d / "good.json", d / "never-read.json" });
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(raw.size(), 1u);
    EXPECT_NE(err.find("[quorvane] modules catalog: parse failed at " + (d / "bad.json").string()), std::string::npos) << err;
    EXPECT_NE(err.find("[quorvane] modules catalog: loaded 1 from " + (d / "good.json").string()), std::string::npos) << err;
    EXPECT_EQ(err.find("missing.json"), std::string::npos);

    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(catalog::load_catalog_from({ d / "a.json", d / "b.json" }).empty());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[quorvane] modules catalog: not bundled (looked in " + (d / "a.json").string() + ", "
                                                            + (d / "b.json").string() + "). Marketplace will be empty.\n");
    auto empty = catalog::catalog_response_from({}, nullptr, std::nullopt, std::nullopt);
    EXPECT_EQ(empty.dump(), R"({"message":"Showing bundled catalog — VORA marketplace is offline.","modules":[],"source":"bundled"})");
}

} // namespace
} // namespace qv::modules
