#pragma once
// Where the gateway's configuration files lie, as the account side reads its token and the
// cloud address from them. HOME is read afresh on every call; the file system is not touched.

#include <filesystem>
#include <optional>

namespace qv::account {

// The application's gateway configuration: $HOME/.quorvane/chat.json (./.quorvane without HOME).
std::filesystem::path chat_json_path();
// The system gateway configuration, $HOME/.didideza/didideza.json; nothing without HOME.
std::optional<std::filesystem::path> system_config_path();

} // namespace qv::account
