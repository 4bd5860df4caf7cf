#pragma once
// The cloud's sign-in answer: {"token": "...", "user": {"email": "...", "tier": "..."}}.

#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::account {

struct LoginAnswer {
    std::string token;
    std::string email;
    std::string tier;
};

// Which caller's words an error is given in: the sign-in form, or the silent relogin.
enum class LoginWording { SignIn, SilentRelogin };

// The token, and the user's e-mail and plan (the trimmed `typed_email` and "free" when the
// answer leaves them out). Refuses an answer that is not JSON, has no string token, or whose
// token holds a NUL (it could not travel in an environment variable).
Result<LoginAnswer> parse_login_answer(std::string_view body, std::string_view typed_email, LoginWording wording);

} // namespace qv::account
