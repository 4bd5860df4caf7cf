#include "gateway_config/config_file.h"
#include "gateway_config/gateway_config.h"
#include "gateway_config/internal.h"

namespace qv::gateway_config {
using namespace detail;

Json memory_search_block()
{
    return Json {
        { "enabled", true },
        { "provider", "none" },
        { "experimental", { { "sessionMemory", true } } },
        { "sources", Json::array({ "memory", "sessions" }) },
        { "sync", { { "onSessionStart", true }, { "onSearch", true }, { "watch", true } } },
    };
}

Result<bool> ensure_memory_search_default()
{
    auto lock = config_lock();
    begin_cycle();
    auto path = cloud::didideza_json_path();
    auto loaded = load(path);
    if (!loaded || !loaded->doc || !loaded->doc->is_object())
        return false;
    auto& doc = *loaded->doc;
    auto& defaults = object_member(object_member(doc, "agents"), "defaults");
    if (defaults.contains("memorySearch"))
        return false;
    defaults["memorySearch"] = memory_search_block();
    TRY(write(path, doc, *loaded));
    return true;
}

} // namespace qv::gateway_config
