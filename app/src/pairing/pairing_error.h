#pragma once
// The error of every pairing operation; its display text is what the pairing commands answer.

#include <cstdint>
#include <expected>
#include <string>

namespace qv::pairing {

struct PairingError {
    enum class Kind : uint8_t { NotLoggedIn, Request, MalformedJson, InvalidInput, SessionStorage, Crypto, Limit };
    Kind kind = Kind::Request;
    std::string payload;

    std::string display() const
    {
        switch (kind) {
        case Kind::NotLoggedIn: return "user is not logged in to VORA (no JWT in env)";
        case Kind::Request: return "VORA request failed: " + payload;
        case Kind::MalformedJson: return "VORA returned malformed JSON: " + payload;
        case Kind::InvalidInput: return "invalid input: " + payload;
        case Kind::SessionStorage: return "session storage error: " + payload;
        case Kind::Crypto: return "crypto error: " + payload;
        case Kind::Limit: return "pairing limit reached: " + payload;
        }
        return payload;
    }
};

template<typename T>
using PResult = std::expected<T, PairingError>;

inline std::unexpected<PairingError> perr(PairingError::Kind kind, std::string payload = {})
{
    return std::unexpected<PairingError>(PairingError { kind, std::move(payload) });
}

} // namespace qv::pairing

// PTRY(expr): the value of a successful PResult, or its PairingError returned from the caller.
#define PTRY(expr)                                                                        \
    ({                                                                                    \
        auto&& _qv_ptry = (expr);                                                         \
        if (!_qv_ptry) [[unlikely]]                                                       \
            return std::unexpected<::qv::pairing::PairingError>(std::move(_qv_ptry).error()); \
        std::move(_qv_ptry).value();                                                      \
    })
