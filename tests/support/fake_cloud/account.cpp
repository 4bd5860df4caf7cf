// Sign-in and the account.

#include "support/fake_cloud/account.h"

#include "support/fake_cloud/routes.h"

namespace qv::testing::fake_cloud {

void account_routes(FakeCloud& cloud)
{
    // Login: a token and the account, with the e-mail the client sent when it sent one.
    cloud.on("POST", "/v1/users/login", [](const RecordedRequest& req) {
        auto body = req.json();
        std::string email = FakeCloud::DEFAULT_EMAIL;
        if (body.is_object() && body.contains("email") && body["email"].is_string())
            email = body["email"].get<std::string>();
        return Reply::json(200,
            { { "token", FakeCloud::DEFAULT_TOKEN },
                { "user", { { "email", email }, { "tier", FakeCloud::DEFAULT_TIER } } } });
    });
    cloud.on("GET", "/v1/auth/me", [](const RecordedRequest& req) {
        if (!authorised(req))
            return Reply::json(401, { { "error", "missing bearer token" } });
        return Reply::json(200,
            { { "tier", FakeCloud::DEFAULT_TIER }, { "plan_code", "pro_monthly" }, { "name", nullptr },
                { "email", FakeCloud::DEFAULT_EMAIL }, { "usage", { { "used", 150 }, { "limit", 1000 } } } });
    });
}

void demo_account_routes(FakeCloud& cloud, std::string email, std::string password)
{
    cloud.on("POST", "/v1/users/login", [email, password](const RecordedRequest& req) {
        auto body = req.json();
        if (!body.is_object() || body.value("email", "") != email || body.value("password", "") != password)
            return Reply::json(401, { { "error", "Invalid email or password" } });
        return Reply::json(200,
            { { "token", FakeCloud::DEFAULT_TOKEN },
                { "user", { { "email", email }, { "tier", FakeCloud::DEFAULT_TIER } } } });
    });
    cloud.on("GET", "/v1/auth/me", [email](const RecordedRequest& req) {
        if (req.header("authorization") != std::string("Bearer ") + FakeCloud::DEFAULT_TOKEN)
            return Reply::json(401, { { "error", "missing bearer token" } });
        return Reply::json(200,
            { { "tier", FakeCloud::DEFAULT_TIER }, { "plan_code", "pro_monthly" }, { "name", "Demo User" },
                { "email", email }, { "usage", { { "used", 150 }, { "limit", 1000 } } } });
    });
}

} // namespace qv::testing::fake_cloud
