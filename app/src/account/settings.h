#pragma once
// Fixed settings of the account side.

#include <string_view>

namespace qv::account {

// Host of the cloud API in the built-in base URL.
inline constexpr std::string_view CLOUD_API_HOST = "api.vora.brenmoor.com";
// "https://" + CLOUD_API_HOST, no path, no trailing slash.
inline constexpr std::string_view DEFAULT_VORA_BASE_URL = "https://api.vora.brenmoor.com";
// Domain of the account registration pages opened in the desktop's browser.
inline constexpr std::string_view REGISTRATION_DOMAIN = "brenmoor.com";

} // namespace qv::account
