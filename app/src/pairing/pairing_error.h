#pragma once
// The error of every pairing operation: a qv::Error whose code names the kind and whose message
// is the kind's display text with its detail, which is what the pairing commands answer.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace qv::pairing {

namespace kind {
inline constexpr std::string_view NOT_LOGGED_IN = "not_logged_in";
inline constexpr std::string_view REQUEST = "request";
inline constexpr std::string_view MALFORMED_JSON = "malformed_json";
inline constexpr std::string_view INVALID_INPUT = "invalid_input";
inline constexpr std::string_view SESSION_STORAGE = "session_storage";
inline constexpr std::string_view CRYPTO = "crypto";
inline constexpr std::string_view LIMIT = "limit";
}

namespace detail {
// Each kind's text before its detail.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> KIND_PREFIXES { {
    { kind::REQUEST, "VORA request failed: " },
    { kind::MALFORMED_JSON, "VORA returned malformed JSON: " },
    { kind::INVALID_INPUT, "invalid input: " },
    { kind::SESSION_STORAGE, "session storage error: " },
    { kind::CRYPTO, "crypto error: " },
    { kind::LIMIT, "pairing limit reached: " },
} };

inline std::string_view prefix_of(std::string_view k)
{
    for (auto [name, prefix] : KIND_PREFIXES)
        if (name == k)
            return prefix;
    return {};
}
}

// The error of kind `k`; a not-logged-in error has a fixed text and no detail.
inline Error pairing_error(std::string_view k, std::string detail = {})
{
    std::string text = k == kind::NOT_LOGGED_IN ? std::string("user is not logged in to VORA (no JWT in env)")
                                                : std::string(detail::prefix_of(k)) + detail;
    return Error(std::move(text), std::string(k));
}

inline std::unexpected<Error> perr(std::string_view k, std::string detail = {})
{
    return std::unexpected<Error>(pairing_error(k, std::move(detail)));
}

// The detail a pairing error was made with: its message without the kind's text.
inline std::string_view detail_of(const Error& e)
{
    std::string_view text = e.message;
    auto prefix = detail::prefix_of(e.code);
    if (!prefix.empty() && text.starts_with(prefix))
        text.remove_prefix(prefix.size());
    return text;
}

} // namespace qv::pairing
