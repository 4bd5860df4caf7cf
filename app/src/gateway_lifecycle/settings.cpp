#include "gateway_lifecycle/settings.h"

#include <mutex>

#include <fmt/format.h>

namespace qv::gateway_lifecycle {
namespace {

std::mutex g_settings_mutex;
Settings& settings_slot()
{
    static Settings s;
    return s;
}

} // namespace

Settings settings()
{
    std::lock_guard g(g_settings_mutex);
    return settings_slot();
}

void set_settings(Settings s)
{
    std::lock_guard g(g_settings_mutex);
    settings_slot() = std::move(s);
}

std::string gateway_address() { return fmt::format("{}:{}", GATEWAY_HOST, settings().port); }
std::string gateway_root_url() { return fmt::format("http://{}:{}/", GATEWAY_HOST, settings().port); }

} // namespace qv::gateway_lifecycle
