// The cloud's sign-in answer, with the e-mail typed into the form after the first NUL. Both
// callers' wordings accept and refuse the same answers; what is accepted writes back to an
// answer that reads as the same sign-in, and a refusal is one of the reader's own texts.
#include <string>

#include "account/login_answer.h"
#include "core/json.h"
#include "core/text.h"
#include "core/utf8.h"
#include "record_check.h"

using qv::fuzz::check;
using qv::fuzz::check_error;
using namespace qv::account;

namespace {

constexpr std::string_view NOT_JSON_SIGN_IN = "Login response could not be parsed: ";
constexpr std::string_view NOT_JSON_RELOGIN = "silent relogin response could not be parsed: ";
constexpr std::string_view NO_TOKEN_SIGN_IN = "Login succeeded but no token in response. Server said: ";
constexpr std::string_view NO_TOKEN_RELOGIN = "silent relogin succeeded but no token in response";
constexpr std::string_view NUL_SIGN_IN = "Login succeeded but the token cannot be used (it contains a NUL byte).";
constexpr std::string_view NUL_RELOGIN
    = "silent relogin succeeded but the token cannot be used (it contains a NUL byte)";

bool same(const LoginAnswer& a, const LoginAnswer& b)
{
    return a.token == b.token && a.email == b.email && a.tier == b.tier;
}

// The sign-in form's refusal, and the relogin's refusal of the same answer in its own words.
void refusals(std::string_view body, const std::string& sign_in, const std::string& relogin)
{
    if (sign_in.starts_with(NOT_JSON_SIGN_IN)) {
        auto reason = std::string_view(sign_in).substr(NOT_JSON_SIGN_IN.size());
        check_error(reason, qv::fuzz::JSON_TEXTS, "not the JSON reader's text");
        check(relogin == std::string(NOT_JSON_RELOGIN) + std::string(reason),
            "the relogin words a bad document otherwise");
    } else if (sign_in.starts_with(NO_TOKEN_SIGN_IN)) {
        auto said = std::string_view(sign_in).substr(NO_TOKEN_SIGN_IN.size());
        check(said == qv::text::first_chars(body, 200), "the refusal quotes other than the answer's start");
        check(relogin == NO_TOKEN_RELOGIN, "the relogin words a missing token otherwise");
    } else {
        check(sign_in == NUL_SIGN_IN && relogin == NUL_RELOGIN, "not one of the sign-in's own refusals");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto [body, typed] = qv::fuzz::two_texts(qv::fuzz::text_of(data, size));
    // The form's text reaches the reader as valid UTF-8.
    std::string email = qv::utf8::is_valid(typed) ? std::string(typed) : "ann@example.com";
    auto read = parse_login_answer(body, email, LoginWording::SignIn);
    auto relogin = parse_login_answer(body, email, LoginWording::SilentRelogin);
    check(read.has_value() == relogin.has_value(), "the two wordings disagree on an answer");
    if (!read) {
        refusals(body, read.error().message, relogin.error().message);
        return 0;
    }
    check(same(*read, *relogin), "the two wordings read an answer differently");
    check(read->token.find('\0') == std::string::npos, "a token with a NUL accepted");
    // The fallbacks are written out, so another typed e-mail changes nothing.
    qv::Json answer = { { "token", read->token }, { "user", { { "email", read->email }, { "tier", read->tier } } } };
    auto again = parse_login_answer(qv::dump_compact(answer), "other@example.com", LoginWording::SignIn);
    check(again && same(*again, *read), "a sign-in reads back as another");
    return 0;
}
