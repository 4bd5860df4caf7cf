#pragma once
// The per-feature task token. It lives in the credential store, keyed by the task folder so
// two task folders keep two tokens; a clear `vora_task_token` file of an earlier version is
// moved into the store at the first look.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"

namespace qv::credential_store {
class CredentialStore;
}

namespace qv::tasks {

inline constexpr const char* TASK_TOKEN_SERVICE = "com.brenmoor.quorvane.tasks";

std::filesystem::path legacy_token_path_for(const std::filesystem::path& tasks_path);
// The stored token as written (possibly empty), nothing when none is stored.
Result<std::optional<std::string>> load_task_token(credential_store::CredentialStore& store, const std::filesystem::path& tasks_path);
// Stores the trimmed token.
Result<void> save_task_token(credential_store::CredentialStore& store, const std::filesystem::path& tasks_path, std::string_view token);

} // namespace qv::tasks
