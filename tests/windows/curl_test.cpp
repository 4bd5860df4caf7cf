// The libcurl of the Windows build: built with Schannel and without zlib, SSH or IDN, and
// making a request over loopback under wine, against the fake cloud of the Linux build.
#include <cstdlib>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/skip.h"

namespace {

size_t collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

TEST(WindowsCurl, BuiltWithSchannelAlone)
{
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    EXPECT_STREQ(info->ssl_version, "Schannel");
    EXPECT_EQ(info->libz_version, nullptr);
    EXPECT_EQ(info->libssh_version, nullptr);
    EXPECT_EQ(info->features & CURL_VERSION_IDN, 0);
    EXPECT_NE(info->features & CURL_VERSION_SSL, 0);
}

TEST(WindowsCurl, FetchesFromLoopback)
{
    const char* base = std::getenv("QV_FAKE_CLOUD_URL");
    if (!base)
        QV_SKIP() << "no fake cloud: the Linux build's bin/qv-fake-cloud is missing";
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    CURL* h = curl_easy_init();
    ASSERT_NE(h, nullptr);
    std::string body, headers;
    std::string url = std::string(base) + "/probe";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 20000L);
    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    curl_global_cleanup();
    ASSERT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "probe answered");
    EXPECT_NE(headers.find("X-Probe: yes"), std::string::npos) << headers;
}

} // namespace
