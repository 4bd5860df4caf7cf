#include "web_assets/assets.h"

#include <gtest/gtest.h>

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
