// The local module commands. Each takes the registry handle out of its slot and lets go of
// the slot's lock at once: the registry locks itself for each look-up and the installer
// serialises its own folder swaps, so a module program that runs long or a download that
// stalls never holds up the listing or the other module commands.
#include "modules/modules.h"

#include <csignal>

#include <fmt/format.h>

#include "core/log.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "modules/cloud_commands.h"
#include "modules/commands.h"
#include "modules/dispatcher.h"
#include "modules/installer.h"
#include "modules/registry.h"
#include "shell/shell.h"

namespace qv::modules {
namespace {

namespace stdfs = std::filesystem;
using dispatch::ArmResult;
using dispatch::Call;

// Runs `work` as a task of the workers; a call that finds no thread (or the program ending)
// is answered at once.
void start_work(ModulesFeature::Workers& workers, const std::function<void(ArmResult)>& reply, BackgroundTask::Body work)
{
    if (auto started = workers.tasks.spawn(std::move(work)); !started)
        reply(dispatch::err_text(started.error().message));
}

Result<stdfs::path> modules_folder(shell::Shell& app)
{
    auto data = app.app_data_dir();
    if (!data)
        return failf("could not resolve app_data_dir: {}", data.error().message);
    return *data / "modules";
}

void emit_installed(shell::Shell& app, const manifest::ModuleManifest& m)
{
    (void)app.emit("qv:module-installed", Json { { "id", m.id }, { "name", m.name }, { "version", m.version }, { "hooks", m.ui_hooks } });
}

ArmResult install_url(Call& call, const ModuleInstallUrlArgs& a, registry::Registry& reg)
{
    const auto& url = a.url;
    auto folder = modules_folder(call.app);
    if (!folder)
        return dispatch::err_text(folder.error().message);
    auto r = installer::install_from_url(*folder, reg, installer::InstallSource { a.id, url });
    if (!r)
        return dispatch::err_text(fmt::format("install from URL failed: {}", r.error().message));
    emit_installed(call.app, r->manifest);
    log::console(fmt::format("module installed from URL: {} v{} ({}) ({} hooks activated)", r->manifest.id, r->manifest.version,
                             installer::redact_url(url), r->manifest.ui_hooks.size()));
    return installer::to_json(*r);
}

} // namespace

void ModulesFeature::Workers::program(int pid, bool running)
{
    std::lock_guard lock(mutex);
    if (running)
        programs.insert(pid);
    else
        programs.erase(pid);
}

void ModulesFeature::Workers::kill_programs()
{
    std::lock_guard lock(mutex);
    for (int pid : programs)
        ::kill(-pid, SIGKILL);
}

ModulesFeature::ModulesFeature() : m_registry(std::make_shared<registry::Registry>()), m_workers(std::make_shared<Workers>()) { }

ModulesFeature::~ModulesFeature() { (void)stop(BackgroundTask::DEFAULT_DEADLINE); }

std::shared_ptr<registry::Registry> ModulesFeature::current_registry()
{
    auto slot = m_registry.lock();
    if (!*slot)
        *slot = std::make_shared<registry::Registry>();
    return *slot;
}

void ModulesFeature::discover(shell::Shell& app, const stdfs::path& data_dir)
{
    auto user = data_dir / "modules";
    installer::recover_working_folders(user);
    auto reg = registry::Registry::discover(user);
    log::console(fmt::format("modules: discovered {} from {}", reg->len(), user.string()));
    reg->discover_bundled_into(app.resources_dir() / "modules");
    log::console(fmt::format("modules: after bundled discovery, {} total", reg->len()));
    m_registry.set(std::move(reg));
}

Result<void> ModulesFeature::start(dispatch::StartContext& ctx)
{
    auto data_dir = ctx.shell.app_data_dir();
    if (!data_dir) {
        log::console(fmt::format("cannot resolve app_data_dir: {} — modules disabled", data_dir.error().message));
        log_to_file(fmt::format("setup(): cannot resolve app_data_dir ({}) — modules disabled", data_dir.error().message));
        return {};
    }
    discover(ctx.shell, *data_dir);
    return {};
}

bool ModulesFeature::stop(std::chrono::milliseconds deadline)
{
    // The programs first: a call ends when its program does.
    m_workers->tasks.request_stop();
    m_workers->kill_programs();
    return m_workers->tasks.stop(deadline).empty();
}

void ModulesFeature::register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    auto workers = m_workers;

    // A module program may take its time: it runs on a thread of its own.
    registry.add(MODULE_CALL, [this, workers](Call& call, ModuleCallArgs a, std::function<void(ArmResult)> reply) {
        auto reg = current_registry();
        std::weak_ptr<Workers> weak = workers;
        start_work(*workers, reply,
                   [cloud = call.deps.cloud, reg, weak, command = std::move(a.command), params = std::move(a.params), reply](const StopToken&) mutable {
            dispatcher::RunLimits limits;
            limits.on_program = [weak](int pid, bool running) {
                if (auto w = weak.lock())
                    w->program(pid, running);
            };
            auto r = dispatcher::dispatch(cloud, *reg, command, std::move(params), limits);
            reply(r ? ArmResult(std::move(*r)) : ArmResult(dispatch::err_text(r.error().message)));
        });
    });

    registry.add(MODULE_LIST, [this](Call&) -> ArmResult {
        auto reg = current_registry();
        OrderedJson out = OrderedJson::array();
        for (const auto& info : reg->list())
            out.push_back(dispatch::to_reply(info));
        return out;
    });

    registry.add(MODULE_UNINSTALL, [this](Call& call, const ModuleUninstallArgs& a) -> ArmResult {
        const auto& id = a.id;
        auto reg = current_registry();
        std::vector<std::string> hooks;
        if (auto m = reg->get(id))
            hooks = m->manifest.ui_hooks;
        auto folder = modules_folder(call.app);
        if (!folder)
            return dispatch::err_text(folder.error().message);
        if (auto r = installer::uninstall(*folder, *reg, id); !r)
            return dispatch::err_text(fmt::format("uninstall failed: {}", r.error().message));
        (void)call.app.emit("qv:module-uninstalled", Json { { "id", id }, { "hooks", hooks } });
        log::console(fmt::format("module uninstalled: {} ({} hooks dormant)", id, hooks.size()));
        return OrderedJson(nullptr);
    });

    // A download may take its time: it runs on a thread of its own. The reply keeps the call.
    registry.add(MODULE_INSTALL_URL, [this, workers](Call& call, ModuleInstallUrlArgs a, std::function<void(ArmResult)> reply) {
        auto reg = current_registry();
        start_work(*workers, reply, [&call, a = std::move(a), reg, reply](const StopToken&) { reply(install_url(call, a, *reg)); });
    });

    registry.add(MODULE_INSTALL_LOCAL, [this](Call& call, const ModuleInstallLocalArgs& a) -> ArmResult {
        const auto& source = a.source_path;
        auto folder = modules_folder(call.app);
        if (!folder)
            return dispatch::err_text(folder.error().message);
        auto reg = current_registry();
        auto r = installer::install_from_local_dir(*folder, *reg, source);
        if (!r)
            return dispatch::err_text(fmt::format("install failed: {}", r.error().message));
        emit_installed(call.app, r->manifest);
        log::console(fmt::format("module installed: {} v{} ({} hooks activated)", r->manifest.id, r->manifest.version,
                                 r->manifest.ui_hooks.size()));
        return installer::to_json(*r);
    });

    register_cloud_commands(registry, *this);
}

} // namespace qv::modules
