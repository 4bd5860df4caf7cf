#pragma once
// Results with error values. Expected failures travel as `Error`; exceptions from
// libraries are caught where the library is called and turned into an `Error`.

#include <concepts>
#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace qv {

struct Error {
    std::string message;
    // Optional machine-readable code (e.g. "io", "timeout", "http_401"); most callers only read `message`.
    std::string code {};
    // The system's error number when the failure came from a system call, else 0.
    int os_error = 0;
    // The one-line text of the failure this one wraps; empty when none. `message` stays the
    // outer text alone, so answers that show only the outer text keep their wording.
    std::string cause {};

    Error() = default;
    explicit Error(std::string msg, std::string c = {}) : message(std::move(msg)), code(std::move(c)) {}
    const std::string& text() const { return message; }
};

template<typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, std::string code = {})
{
    return std::unexpected<Error>(Error(std::move(message), std::move(code)));
}

// `outer` over `inner`: the inner text becomes the cause (its own cause joined after ": ").
inline std::unexpected<Error> wrap(const Error& inner, std::string outer)
{
    Error e(std::move(outer), inner.code);
    e.cause = inner.cause.empty() ? inner.message : inner.message + ": " + inner.cause;
    return std::unexpected<Error>(std::move(e));
}

template<typename... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args)
{
    return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// How an Error becomes the error value of a result whose error type is not Error: by default
// the type's constructor from an Error. A result type whose error is something else (the
// dispatcher's JSON answers) specialises this beside its definition.
template<typename E>
struct ErrorValue {
    static E from(Error&& error)
        requires std::constructible_from<E, Error>
    {
        return E(std::move(error));
    }
};

// What TRY returns from the enclosing function on failure: it becomes that function's result,
// whatever its value type.
struct Propagated {
    Error error;

    template<typename T, typename E>
    operator std::expected<T, E>() &&
    {
        return std::unexpected<E>(ErrorValue<E>::from(std::move(error)));
    }
};

} // namespace qv

// TRY(expr): evaluates to the value of a successful result, or returns its error from the
// enclosing function, whose result may carry any value and any error made from an Error.
// The expression's error is an Error or converts to one (a cloud request's failure, in the
// wording of its request). Works for Result<void> too.
#define TRY(expr)                                                           \
    ({                                                                      \
        auto&& _qv_try_result = (expr);                                     \
        if (!_qv_try_result) [[unlikely]]                                   \
            return ::qv::Propagated { ::qv::Error(std::move(_qv_try_result).error()) }; \
        std::move(_qv_try_result).value();                                  \
    })
