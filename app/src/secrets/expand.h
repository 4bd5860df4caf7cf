#pragma once
// Replaces "<<secret:NAME>>" placeholders with secret values (friendly pool first, then the
// vault), marks unknown names, and records each used name: one line "epoch:<secs> NAME" in
// secrets.audit.log and the entry's last_used_at. Values never reach the audit log.
//
// Each replacement restarts the search at the beginning, so a value that holds another
// placeholder is expanded in turn. A value that leads back to itself would never end, so one
// call stops with an error once it has made MAX_REPLACEMENTS replacements more than the
// input holds placeholders, or when the text would grow beyond MAX_EXPANDED_BYTES. Any number
// of placeholders written in the input, and a finite chain of up to MAX_REPLACEMENTS nested
// ones, expand fully.

#include <string>

#include "core/error.h"

namespace qv::secrets {
class Vault;
}
namespace qv::secrets_friendly {
class EphemeralPool;
}

namespace qv::secrets {

inline constexpr size_t MAX_REPLACEMENTS = 1024;
inline constexpr size_t MAX_EXPANDED_BYTES = 16u << 20;

Result<std::string> qv_secret_expand(Vault& vault, secrets_friendly::EphemeralPool& pool, const std::string& input);

// The mark put in place of a placeholder whose name resolves to nothing.
std::string unknown_secret_mark(std::string_view name);

} // namespace qv::secrets
