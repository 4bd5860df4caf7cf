#pragma once
// Fixed settings of the account side.

#include <string_view>

namespace qv::account {

// Domain of the account registration pages opened in the desktop's browser.
inline constexpr std::string_view REGISTRATION_DOMAIN = "brenmoor.com";

} // namespace qv::account
