#include "tasks/task_token.h"

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/text.h"
#include "credential_store/credential_store.h"
#include "tasks/task_store.h"

namespace qv::tasks {

namespace stdfs = std::filesystem;

namespace {

std::string account_for(const stdfs::path& tasks_path)
{
    std::error_code ec;
    auto dir = stdfs::absolute(tasks_dir_for(tasks_path), ec);
    return (ec ? tasks_dir_for(tasks_path) : dir).lexically_normal().string();
}

} // namespace

stdfs::path legacy_token_path_for(const stdfs::path& tasks_path) { return tasks_dir_for(tasks_path) / "vora_task_token"; }

Result<std::optional<std::string>> load_task_token(credential_store::CredentialStore& store, const stdfs::path& tasks_path)
{
    auto account = account_for(tasks_path);
    auto legacy = legacy_token_path_for(tasks_path);
    std::error_code ec;
    if (stdfs::exists(stdfs::symlink_status(legacy, ec))) {
        auto text = fs::read_file(legacy);
        if (!text)
            return wrap(text.error(), fmt::format("reading token from {}", legacy.string()));
        // The file goes only once the store holds its token.
        if (auto moved = store.set(TASK_TOKEN_SERVICE, account, text::trim_white_space(*text)); !moved)
            return wrap(moved.error(), fmt::format("reading token from {}", legacy.string()));
        stdfs::remove(legacy, ec);
    }
    return store.get(TASK_TOKEN_SERVICE, account);
}

Result<void> save_task_token(credential_store::CredentialStore& store, const stdfs::path& tasks_path, std::string_view token)
{
    auto account = account_for(tasks_path);
    TRY(store.set(TASK_TOKEN_SERVICE, account, text::trim_white_space(token)));
    std::error_code ec;
    stdfs::remove(legacy_token_path_for(tasks_path), ec);
    return {};
}

} // namespace qv::tasks
