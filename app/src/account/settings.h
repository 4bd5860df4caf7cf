#pragma once
// Fixed settings of the account side.

#include <string_view>

#include "cloud/connection.h"

namespace qv::account {

using cloud::CLOUD_API_HOST;
using cloud::DEFAULT_VORA_BASE_URL;
// Domain of the account registration pages opened in the desktop's browser.
inline constexpr std::string_view REGISTRATION_DOMAIN = "brenmoor.com";

} // namespace qv::account
