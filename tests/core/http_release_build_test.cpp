// The HTTP client as a release package builds it (no QV_TEST_OVERRIDES): the environment
// cannot add a certificate authority.
#include <gtest/gtest.h>

#include "core/env.h"
#include "core/http.h"
#include "support/fake_cloud.h"
#include "support/test_ca.h"

namespace {

TEST(HttpReleaseBuild, IgnoresTestCaFromEnvironment)
{
    qv::testing::FakeCloud cloud(qv::testing::FakeCloud::Options { .tls = true });
    qv::env::set("QV_TEST_CA_FILE", qv::testing::TestCa::shared().ca_file().string());
    auto resp = qv::http::request(qv::http::get(cloud.base_url() + "/v1/auth/me"));
    qv::env::reset_for_tests();
    ASSERT_FALSE(resp) << "status " << resp->status;
    EXPECT_EQ(resp.error().code, "tls");
}

} // namespace
