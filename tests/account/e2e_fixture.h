#pragma once
// Shared pieces of the account end-to-end tests: qv-dispatch processes against the fake
// cloud, with the real keyring daemon of the test program's private session bus.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "dispatch_session.h"
#include "support/fake_cloud.h"
#include "support/gateway_port.h"
#include "support/temp_home.h"

namespace qv::account_tests {

using qv::testing::FakeCloud;
using qv::testing::Reply;

inline const std::string SIGN_IN_FIRST = "Sign in to Quorvane before managing provider keys. The login flow sets VORA_API_KEY in the process env; "
                                  "we refuse to store BYO keys until that's present.";

inline std::string err_of(const OrderedJson& answer) { return answer.contains("err") && answer["err"].is_string() ? answer["err"].get<std::string>() : "<no err: " + answer.dump().substr(0, 200) + ">"; }
inline std::string ok_of(const OrderedJson& answer) { return answer.contains("ok") ? answer["ok"].dump() : "<no ok: " + answer.dump().substr(0, 200) + ">"; }

inline mode_t mode_of(const std::filesystem::path& p)
{
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Every regular file under a folder with its content.
inline std::map<std::string, std::string> files_under(const std::filesystem::path& root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec))
            out[std::filesystem::relative(it->path(), root).string()] = fs::read_file(it->path()).value_or("");
    return out;
}

class Account : public ::testing::Test {
protected:
    // The sessions of the test have ended; a gateway one of them started must be gone too.
    void TearDown() override
    {
        EXPECT_TRUE(qv::testing::wait_gateway_port_closed()) << "a gateway still answers on the gateway port";
    }

    std::unique_ptr<DispatchSession> session(std::map<std::string, std::string> extra = {}, std::vector<std::string> args = {})
    {
        return std::make_unique<DispatchSession>(home.path(), cloud.base_url(), std::move(extra), std::move(args));
    }
    Json login_args(std::string email = "user@example.com", std::string password = " pw ", bool remember = true)
    {
        return { { "email", email }, { "password", password }, { "remember", remember } };
    }
    std::string login_info(const std::string& email = "user@example.com", const std::string& tier = "pro")
    {
        return OrderedJson { { "token", FakeCloud::DEFAULT_TOKEN }, { "email", email }, { "tier", tier }, { "endpoint", cloud.base_url() } }.dump();
    }

    qv::testing::TempHome home;
    FakeCloud cloud;
};

} // namespace qv::account_tests
