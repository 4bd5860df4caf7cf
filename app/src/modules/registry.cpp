#include "modules/registry.h"

#include <mutex>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace qv::modules::registry {
namespace {

namespace stdfs = std::filesystem;

std::string display(const stdfs::path& p) { return to_valid_utf8(p.native()); }

// A directory entry that names a folder (links followed), or nothing to say about it.
bool is_folder(const stdfs::directory_entry& entry)
{
    std::error_code ec;
    return entry.is_directory(ec) && !ec;
}

} // namespace

bool is_installer_working_name(std::string_view name)
{
    return name == ".tmp" || name == "__flattened__" || name.find(".tmp-") != std::string_view::npos
        || name.find(".old-") != std::string_view::npos;
}

ModuleInfo info_of(const InstalledModule& module)
{
    const auto& m = module.manifest;
    ModuleInfo info;
    info.id = m.id;
    info.name = m.name;
    info.subtitle = m.subtitle;
    info.version = m.version;
    info.description = m.description;
    info.installed = true;
    info.install_dir = display(module.install_dir);
    for (const auto& c : m.commands)
        info.commands.push_back(ModuleCommandInfo { c.tauri, c.action, c.description });
    info.ui_hooks = m.ui_hooks;
    info.author = m.author;
    info.publisher_icon = m.publisher_icon;
    return info;
}

void Registry::register_module(InstalledModule module)
{
    std::unique_lock lock(m_lock);
    auto id = module.manifest.id;
    m_modules.insert_or_assign(std::move(id), std::move(module));
}

bool Registry::unregister(const std::string& id)
{
    std::unique_lock lock(m_lock);
    return m_modules.erase(id) > 0;
}

std::optional<InstalledModule> Registry::get(const std::string& id) const
{
    std::shared_lock lock(m_lock);
    auto it = m_modules.find(id);
    if (it == m_modules.end())
        return std::nullopt;
    return it->second;
}

std::vector<ModuleInfo> Registry::list() const
{
    std::shared_lock lock(m_lock);
    std::vector<ModuleInfo> out;
    out.reserve(m_modules.size());
    for (const auto& [id, module] : m_modules)
        out.push_back(info_of(module));
    return out;
}

size_t Registry::len() const
{
    std::shared_lock lock(m_lock);
    return m_modules.size();
}

std::optional<std::pair<InstalledModule, std::string>> Registry::resolve_command(std::string_view command) const
{
    std::shared_lock lock(m_lock);
    for (const auto& [id, module] : m_modules)
        for (const auto& c : module.manifest.commands)
            if (c.tauri == command)
                return std::pair { module, c.action };
    return std::nullopt;
}

std::shared_ptr<Registry> Registry::discover(const stdfs::path& dir)
{
    auto registry = std::make_shared<Registry>();
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec);
    if (ec) {
        log::console_line(fmt::format("[modules] no modules dir at {} ({})", display(dir), text::os_error(ec.value())));
        return registry;
    }
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const auto& entry = *it;
        auto name = entry.path().filename().native();
        if (!is_folder(entry) || !utf8::is_valid(name) || is_installer_working_name(name))
            continue;
        auto m = manifest::load_from_dir(entry.path());
        if (!m) {
            log::console_line(fmt::format("[modules] skipping invalid module at {}: {}", display(entry.path()), m.error().message));
            continue;
        }
        log::console_line(fmt::format("[modules] discovered: id={} version={} path={}", m->id, m->version, display(entry.path())));
        registry->register_module(InstalledModule { std::move(*m), entry.path() });
    }
    return registry;
}

void Registry::discover_bundled_into(const stdfs::path& dir)
{
    std::error_code ec;
    stdfs::directory_iterator it(dir, ec);
    if (ec) {
        log::console_line(fmt::format("[modules] no bundled modules dir at {} ({})", display(dir), text::os_error(ec.value())));
        return;
    }
    size_t added = 0;
    size_t kept = 0;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const auto& entry = *it;
        if (!is_folder(entry) || is_installer_working_name(entry.path().filename().native()))
            continue;
        auto m = manifest::load_from_dir(entry.path());
        if (!m) {
            log::console_line(fmt::format("[modules] bundled: skipping invalid module at {}: {}", display(entry.path()), m.error().message));
            continue;
        }
        std::unique_lock lock(m_lock);
        if (m_modules.contains(m->id)) {
            ++kept;
            log::console_line(fmt::format("[modules] bundled: id={} already user-installed — keeping user copy", m->id));
            continue;
        }
        log::console_line(fmt::format("[modules] bundled discovered: id={} version={} path={}", m->id, m->version, display(entry.path())));
        auto id = m->id;
        m_modules.emplace(std::move(id), InstalledModule { std::move(*m), entry.path() });
        ++added;
    }
    log::console_line(fmt::format("[modules] bundled discovery: +{} new, {} already user-installed (total now {})", added, kept, len()));
}

} // namespace qv::modules::registry
