#pragma once
// Sign-in, sign-out and silent relogin against the cloud.

#include <optional>
#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "core/json.h"

namespace qv {
struct AppState;
namespace credential_store {
class CredentialStore;
}
}

namespace qv::account {
class GatewaySide;
}

namespace qv::account {

struct VoraLoginInfo {
    std::string token;
    std::string email;
    std::string tier;
    std::string endpoint;
};
QV_RECORD(VoraLoginInfo, token, email, tier, endpoint)

// cloud::login_base_url without a trailing "/v1".
std::string login_endpoint();

// `store` keeps the credentials for a silent relogin when `remember` is set.
Result<VoraLoginInfo> vora_login(const std::string& email, const std::string& password, bool remember, AppState& state,
                                 credential_store::CredentialStore& store, GatewaySide& gateway, Clock& clock);
// POST {base}/v1/users/login with a 10 s limit through a client on `clock`; the answer body,
// or the error text.
Result<std::string> http_post_json_with_tls_fallback(const std::string& base, const std::string& body, Clock& clock);
Result<void> open_register_url(const std::string& url);

void vora_logout(AppState& state, credential_store::CredentialStore& store, GatewaySide& gateway);
Result<std::optional<VoraLoginInfo>> silent_relogin(AppState& state, credential_store::CredentialStore& store, GatewaySide& gateway,
                                                    Clock& clock);

// After a login rewrote the gateway's provider config: waits (15 s at most) for the gateway to
// be ready, then until six probes of `gateway_url` in a row succeed, 13 s after the start at
// the latest. Never fails; an unsettled gateway is only logged.
void settle_gateway(const std::string& gateway_url, GatewaySide& gateway, Clock& clock);

// The login request body: {"email": trimmed e-mail, "password": unchanged}.
std::string login_body(std::string_view email, std::string_view password);

} // namespace qv::account
