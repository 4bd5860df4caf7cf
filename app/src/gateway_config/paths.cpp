#include "gateway_config/config_file.h"
#include "gateway_config/gateway_config.h"

#include "core/atomic_file.h"
#include "core/file_lock.h"
#include "core/paths.h"

namespace qv::gateway_config {

std::filesystem::path didideza_extensions_dir()
{
    if (auto home = paths::home())
        return std::filesystem::path(*home) / ".quorvane" / "extensions";
    return std::filesystem::path(".") / ".quorvane" / "extensions";
}

std::filesystem::path model_seed_marker_path() { return cloud::didideza_json_path().parent_path() / "model-seed-marker.json"; }

namespace {

std::recursive_mutex g_config_mutex;
// Under g_config_mutex: how deep the holding thread is, and its hold of the lock file.
size_t g_config_depth = 0;
fs::FileLock g_config_file_lock;

bool is_backup_name(std::string_view name)
{
    constexpr std::string_view prefix = "chat.json.bak-";
    if (!name.starts_with(prefix) || name.size() == prefix.size())
        return false;
    return name.substr(prefix.size()).find_first_not_of("0123456789-") == std::string_view::npos;
}

} // namespace

ConfigLock::ConfigLock() : m_lock(g_config_mutex)
{
    if (g_config_depth++ > 0)
        return;
    // No usable HOME: the files lie relative to the working folder, which is nobody's to lock.
    if (auto home = paths::home(); !home || home->empty())
        return;
    // A lock file that cannot be made leaves the in-process lock alone in charge; the cycle's
    // own write then reports what is wrong with the folder.
    if (auto lock = fs::FileLock::acquire(cloud::didideza_json_path()))
        g_config_file_lock = std::move(*lock);
}

ConfigLock::~ConfigLock()
{
    if (--g_config_depth == 0)
        g_config_file_lock = fs::FileLock();
}

ConfigLock config_lock() { return ConfigLock(); }

size_t remove_stale_temporaries()
{
    auto dir = cloud::didideza_json_path().parent_path();
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return 0;
    auto lock = config_lock();
    return fs::remove_stale_temporaries(dir, [](std::string_view name) {
        return name == "chat.json" || name == model_seed_marker_path().filename().string() || is_backup_name(name);
    });
}

std::optional<Json> read_chat_json()
{
    auto loaded = detail::load(cloud::didideza_json_path());
    if (!loaded || !loaded->doc)
        return std::nullopt;
    return std::move(loaded->doc);
}

} // namespace qv::gateway_config
