#include "gateway_config/config_file.h"
#include "gateway_config/gateway_config.h"

#include "core/paths.h"

namespace qv::gateway_config {

std::filesystem::path didideza_extensions_dir()
{
    if (auto home = paths::home())
        return std::filesystem::path(*home) / ".quorvane" / "extensions";
    return std::filesystem::path(".") / ".quorvane" / "extensions";
}

std::filesystem::path didideza_json_path() { return didideza_extensions_dir().parent_path() / "chat.json"; }

std::filesystem::path model_seed_marker_path() { return didideza_json_path().parent_path() / "model-seed-marker.json"; }

std::optional<std::filesystem::path> system_didideza_json_path()
{
    auto home = paths::home();
    if (!home)
        return std::nullopt;
    return std::filesystem::path(*home) / ".didideza" / "didideza.json";
}

std::unique_lock<std::recursive_mutex> config_lock()
{
    static std::recursive_mutex mutex;
    return std::unique_lock(mutex);
}

std::optional<Json> read_chat_json()
{
    auto loaded = detail::load(didideza_json_path());
    if (!loaded || !loaded->doc)
        return std::nullopt;
    return std::move(loaded->doc);
}

} // namespace qv::gateway_config
