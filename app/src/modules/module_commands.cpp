// The local module commands. Each takes the registry handle out of AppState and lets go of
// AppState's lock at once: the registry locks itself for each look-up and the installer
// serialises its own folder swaps, so a module program that runs long or a download that
// stalls never holds up the listing or the other module commands.
#include "modules/modules.h"

#include <csignal>
#include <list>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/log.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "modules/cloud_commands.h"
#include "modules/dispatcher.h"
#include "modules/installer.h"
#include "modules/registry.h"
#include "shell/shell.h"
#include "app_state/app_state.h"

namespace qv::modules {
namespace {

namespace stdfs = std::filesystem;
using dispatch::ArmResult;
using dispatch::Call;

// The threads of module calls and URL installs. They run apart from the dispatcher's small
// pool, so that a module that never ends or a server that stalls cannot starve the other
// commands. At exit the module programs still running are killed, so that their threads end.
class Workers {
public:
    ~Workers()
    {
        kill_programs();
        std::list<std::thread> all;
        {
            std::lock_guard lock(m_mutex);
            all.swap(m_threads);
        }
        for (auto& t : all)
            if (t.joinable())
                t.join();
    }

    void start(std::function<void()> work)
    {
        std::lock_guard lock(m_mutex);
        reap_finished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_threads.emplace_back([work = std::move(work), done] {
            work();
            *done = true;
        });
        m_done.push_back(std::move(done));
    }

    void program(int pid, bool running)
    {
        std::lock_guard lock(m_mutex);
        if (running)
            m_programs.insert(pid);
        else
            m_programs.erase(pid);
    }

    void kill_programs()
    {
        std::lock_guard lock(m_mutex);
        for (int pid : m_programs)
            ::kill(-pid, SIGKILL);
    }

private:
    // Caller holds the mutex.
    void reap_finished()
    {
        auto t = m_threads.begin();
        auto d = m_done.begin();
        while (t != m_threads.end()) {
            if (**d) {
                t->join();
                t = m_threads.erase(t);
                d = m_done.erase(d);
            } else {
                ++t;
                ++d;
            }
        }
    }

    std::mutex m_mutex;
    std::list<std::thread> m_threads;
    std::list<std::shared_ptr<std::atomic<bool>>> m_done;
    std::set<int> m_programs;
};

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

ArmResult install_url(Call& call)
{
    auto id = TRY(call.args.text("id"));
    auto url = TRY(call.args.text("url"));
    auto folder = modules_folder(call.app);
    if (!folder)
        return dispatch::err_text(folder.error().message);
    auto reg = current_registry(call.state);
    auto r = installer::install_from_url(*folder, *reg, installer::InstallSource { id, url });
    if (!r)
        return dispatch::err_text(fmt::format("install from URL failed: {}", r.error().message));
    emit_installed(call.app, r->manifest);
    log::console(fmt::format("module installed from URL: {} v{} ({}) ({} hooks activated)", r->manifest.id, r->manifest.version,
                             installer::redact_url(url), r->manifest.ui_hooks.size()));
    return installer::to_json(*r);
}

} // namespace

std::shared_ptr<registry::Registry> current_registry(AppState& state)
{
    auto slot = state.modules.lock();
    if (!*slot)
        *slot = std::make_shared<registry::Registry>();
    return *slot;
}

void discover_at_startup(shell::Shell& app, AppState& state, const stdfs::path& data_dir)
{
    auto user = data_dir / "modules";
    installer::recover_working_folders(user);
    auto reg = registry::Registry::discover(user);
    log::console(fmt::format("modules: discovered {} from {}", reg->len(), user.string()));
    reg->discover_bundled_into(app.resources_dir() / "modules");
    log::console(fmt::format("modules: after bundled discovery, {} total", reg->len()));
    state.modules.set(std::move(reg));
}

void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps)
{
    (void)current_registry(deps.state);
    auto workers = std::make_shared<Workers>();
    deps.shell.add_run_event_callback([weak = std::weak_ptr<Workers>(workers)](shell::RunEvent event) {
        if (auto w = weak.lock(); w && event == shell::RunEvent::Exit)
            w->kill_programs();
    });

    // A module program may take its time: it runs on a thread of its own.
    registry.add_async("qv_module_call", [workers](Call& call, std::function<void(ArmResult)> reply) {
        auto command = call.args.text("command");
        auto params = call.args.value("params");
        if (!command || !params) {
            reply(dispatch::err_text((!command ? command.error() : params.error()).message));
            return;
        }
        auto reg = current_registry(call.state);
        std::weak_ptr<Workers> weak = workers;
        workers->start([cloud = call.deps.cloud, reg, weak, command = std::move(*command), params = std::move(*params),
                        reply = std::move(reply)]() mutable {
            dispatcher::RunLimits limits;
            limits.on_program = [weak](int pid, bool running) {
                if (auto w = weak.lock())
                    w->program(pid, running);
            };
            auto r = dispatcher::dispatch(cloud, *reg, command, std::move(params), limits);
            reply(r ? ArmResult(std::move(*r)) : ArmResult(dispatch::err_text(r.error().message)));
        });
    });

    registry.add("qv_module_list", [](Call& call) -> ArmResult {
        auto reg = current_registry(call.state);
        OrderedJson out = OrderedJson::array();
        for (const auto& info : reg->list())
            out.push_back(dispatch::to_reply(info));
        return out;
    });

    registry.add("qv_module_uninstall", [](Call& call) -> ArmResult {
        auto id = TRY(call.args.text("id"));
        auto reg = current_registry(call.state);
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
    registry.add_async("qv_module_install_url", [workers](Call& call, std::function<void(ArmResult)> reply) {
        workers->start([&call, reply = std::move(reply)] { reply(install_url(call)); });
    });

    registry.add("qv_module_install_local", [](Call& call) -> ArmResult {
        auto source = TRY(call.args.text("sourcePath"));
        auto folder = modules_folder(call.app);
        if (!folder)
            return dispatch::err_text(folder.error().message);
        auto reg = current_registry(call.state);
        auto r = installer::install_from_local_dir(*folder, *reg, source);
        if (!r)
            return dispatch::err_text(fmt::format("install failed: {}", r.error().message));
        emit_installed(call.app, r->manifest);
        log::console(fmt::format("module installed: {} v{} ({} hooks activated)", r->manifest.id, r->manifest.version,
                                 r->manifest.ui_hooks.size()));
        return installer::to_json(*r);
    });

    register_cloud_commands(registry);
}

} // namespace qv::modules
