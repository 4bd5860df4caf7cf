#include "account/login_answer.h"

#include "core/json.h"
#include "core/text.h"

namespace qv::account {

Result<LoginAnswer> parse_login_answer(std::string_view body, std::string_view typed_email, LoginWording wording)
{
    bool sign_in = wording == LoginWording::SignIn;
    auto answer = parse_json(body);
    if (!answer)
        return sign_in ? failf("Login response could not be parsed: {}", answer.error().message)
                       : failf("silent relogin response could not be parsed: {}", answer.error().message);
    auto token = answer->is_object() ? answer->find("token") : answer->end();
    if (token == answer->end() || !token->is_string())
        return sign_in
            ? failf("Login succeeded but no token in response. Server said: {}", text::first_chars(body, 200))
            : fail("silent relogin succeeded but no token in response");
    LoginAnswer out {
        .token = token->get<std::string>(), .email = std::string(text::trim_white_space(typed_email)), .tier = "free"
    };
    if (out.token.find('\0') != std::string::npos)
        return fail(sign_in ? "Login succeeded but the token cannot be used (it contains a NUL byte)."
                            : "silent relogin succeeded but the token cannot be used (it contains a NUL byte)");
    if (auto u = answer->find("user"); u != answer->end() && u->is_object()) {
        if (auto e = u->find("email"); e != u->end() && e->is_string())
            out.email = e->get<std::string>();
        if (auto t = u->find("tier"); t != u->end() && t->is_string())
            out.tier = t->get<std::string>();
    }
    return out;
}

} // namespace qv::account
