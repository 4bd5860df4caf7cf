#include "web_assets/assets.h"

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/env.h"
#include "support/temp_home.h"

using namespace qv::web_assets;

TEST(EmbeddedAssets, EveryAssetDecompressesToItsSize)
{
    ASSERT_FALSE(list_assets().empty());
    std::string_view previous;
    for (const auto& asset : list_assets()) {
        EXPECT_LT(previous, asset.key); // lookup relies on the order
        previous = asset.key;
        auto body = get_asset(asset.key);
        ASSERT_TRUE(body) << asset.key;
        EXPECT_EQ(body->size(), asset.size);
        EXPECT_LT(asset.compressed.size(), asset.size + 16);
    }
}

TEST(EmbeddedAssets, RequestPathsFallBackToThePage)
{
    auto page = serve_asset("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->key, "/index.html");
    EXPECT_EQ(page->mime_type, "text/html");
    EXPECT_NE(page->body.find("id=\"root\""), std::string::npos);
    for (auto path : {"/index.html", "/favicon.ico", "/no/such/page", "index", "/?x=1", "//index.html"}) {
        auto got = serve_asset(path);
        ASSERT_TRUE(got) << path;
        EXPECT_EQ(got->body, page->body) << path;
    }
    for (const auto& asset : list_assets()) {
        auto got = serve_asset(asset.key);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->key, asset.key);
        if (asset.key.ends_with(".js")) {
            EXPECT_EQ(got->mime_type, "text/javascript");
        }
        if (asset.key.ends_with(".css")) {
            EXPECT_EQ(got->mime_type, "text/css");
        }
    }
}

TEST(EmbeddedAssets, UnknownKeysYieldNothing)
{
    EXPECT_FALSE(get_asset("/nope.js"));
    EXPECT_FALSE(get_asset("index.html"));
    EXPECT_FALSE(get_asset(""));
}

// The pages learn before any command where a sign-in goes and which shells the PATH holds.
TEST(MainWindowScript, NamesTheSignInServerAndTheShellsOnThePath)
{
    qv::testing::TempDir bin;
    for (const char* shell : { "sh", "bash" })
        ASSERT_TRUE(qv::fs::write_file_atomic(bin / shell, "", 0755));
    auto old_path = qv::env::get("PATH");
    qv::env::set("PATH", "/nonexistent-dir::" + bin.path().string());
    qv::env::set("VORA_API_URL", " http://127.0.0.1:4567/v1/ ");
    auto script = main_window_script();
    qv::env::unset("VORA_API_URL");
    auto without = main_window_script();
    if (old_path)
        qv::env::set("PATH", *old_path);
    else
        qv::env::unset("PATH");

    auto line = [](const std::string& s) {
        auto at = s.find("\nwindow.__QV_HOST__ = ");
        return at == std::string::npos ? std::string() : s.substr(at + 1, s.find('\n', at + 1) - at - 1);
    };
    EXPECT_EQ(line(script), R"(window.__QV_HOST__ = {"login_endpoint":"http://127.0.0.1:4567","shells":["bash","sh"]};)");
    EXPECT_EQ(line(without), R"(window.__QV_HOST__ = {"login_endpoint":"https://api.vora.brenmoor.com","shells":["bash","sh"]};)");
    EXPECT_TRUE(script.starts_with("window.__APP_VERSION__ = "));
    EXPECT_TRUE(script.ends_with(host_bridge_script()));
}
