// The shell operations that the access table grants to pages: the core families (application
// facts, events, images, menus, paths, resources, tray, web-view and window queries), process
// exit and restart, and scoped program execution. Each answers through the command bridge
// after the access check; arguments are decoded with the dispatcher's texts.
//
// This file holds what the families share, the application facts, events, paths, process
// control and program execution; resource_operations.cpp and window_operations.cpp the others.

#include <csignal>

#include "core/env.h"
#include "core/paths.h"
#include "core/process.h"
#include "shell/operations.h"
#include "shell_config/launcher_scope.h"
#include "shell_config/permissions.h"
#include "shell_config/shell_config.h"
#include "shell_config/shell_operations.h"

namespace qv::shell {

namespace operations {

namespace {

// Runs one operation to its result and replies exactly once: the answer itself, or the error
// message as a JSON string. The Call only refers to `command` and `caller`, so an operation must
// not keep it past its return.
void answer_call(const Fn& fn, const std::string& command, const Json& args, const CommandCaller& caller, const CommandReply& reply)
{
    Call call {command, ArgDecoder(command, args), caller};
    auto answer = fn(call);
    if (answer)
        reply(std::move(*answer));
    else
        reply(std::unexpected(OrderedJson(answer.error().message)));
}

} // namespace

void Family::add(std::string_view name, Fn fn) const
{
    // The operation runs and replies inside the handler, so a slow one holds up the lane; those
    // belong in add_in_background().
    m_shell->add_operation(name, [fn = std::move(fn)](const std::string& command, Json args, const CommandCaller& caller,
                                                     CommandReply reply) { answer_call(fn, command, args, caller, reply); });
}

void Family::add_in_background(std::string_view name, Fn fn) const
{
    // The handler outlives this Family, so it keeps the shell pointer and not `this`.
    Shell* shell = m_shell;
    m_shell->add_operation(name, [shell, fn = std::move(fn)](const std::string& command, Json args, const CommandCaller& caller,
                                                            CommandReply reply) {
        // The task may run after the handler has returned, so the command, arguments and caller
        // are captured by value. `fn` is copied because the next call needs it again, and `reply`
        // because the failure branch below still uses it.
        auto started = shell->run_in_background("qv-operation", [fn, command, args = std::move(args), caller, reply](const StopToken&) {
            answer_call(fn, command, args, caller, reply);
        });
        // With no task to answer, the reply has to come from here, or the page's call would stay
        // open.
        if (!started)
            reply(std::unexpected(OrderedJson(started.error().message)));
    });
}

// Takes the state's mutex, which is not recursive: never call this from a function passed to
// with(), which already holds it.
uint32_t Family::keep(Resource resource) const
{
    std::lock_guard lock(m_state->mutex);
    // Ids count up from 1 and an erased one is not handed out next, so a page holding a stale id
    // gets an error from with() and not somebody else's resource.
    uint32_t id = m_state->next_id++;
    m_state->resources.emplace(id, std::move(resource));
    return id;
}

Result<std::shared_ptr<Window>> Family::window_of(const Call& call) const
{
    // A "label" of the wrong type fails the call; only an absent one falls back to the caller's
    // window.
    auto label = TRY(call.args.opt_text("label")).value_or(call.caller.window_label);
    auto win = m_shell->window(label);
    if (!win)
        return failf("window not found: {}", label);
    return win;
}

Result<WindowFacts> Family::facts_of(const Call& call) const
{
    auto win = TRY(window_of(call));
    return win->facts();
}

// Decodes the number only. Whether the id exists and has the expected type is checked by
// Family::with().
Result<uint32_t> rid_of(const Call& call, std::string_view key) { return call.args.u32(key); }

// Accepts an array of strings and stops at the first item of another kind, so no partial list gets
// out. An empty array gives an empty list.
Result<std::vector<std::string>> text_list(const Call& call, std::string_view key)
{
    auto raw = TRY(call.args.raw(key));
    if (!raw->is_array())
        return std::unexpected(call.args.wrap(key, fmt::format("invalid type: {}, expected a sequence", describe_json_kind(*raw))));
    std::vector<std::string> out;
    for (const auto& item : *raw) {
        if (!item.is_string())
            return std::unexpected(call.args.wrap(key, fmt::format("invalid type: {}, expected a string", describe_json_kind(item))));
        out.push_back(item.get<std::string>());
    }
    return out;
}

OrderedJson area_size(const Area& a) { return {{"width", a.width}, {"height", a.height}}; }

namespace {

// The well-known directories by name, after the desktop's base-directory rules.
Result<std::filesystem::path> well_known_dir(std::string_view name, const std::filesystem::path& resources)
{
    // Looked up before the name is compared, so without a home directory every name fails,
    // including those that do not lie below it.
    auto home_text = paths::home_nonblank();
    if (!home_text)
        return fail("unknown path: the home directory is not known");
    std::filesystem::path home(*home_text);
    auto xdg = [&](const char* var, const char* fallback) {
        auto set = env::get_nonblank(var);
        // A relative value counts as unset: XDG_DATA_HOME=data gives ~/.local/share, as does a
        // blank one.
        if (set && std::filesystem::path(*set).is_absolute())
            return std::filesystem::path(*set);
        return home / fallback;
    };
    const std::string id(shell_config::IDENTIFIER);
    if (name == "home")
        return home;
    if (name == "data" || name == "local_data")
        return xdg("XDG_DATA_HOME", ".local/share");
    if (name == "config")
        return xdg("XDG_CONFIG_HOME", ".config");
    if (name == "cache")
        return xdg("XDG_CACHE_HOME", ".cache");
    if (name == "app_data" || name == "app_local_data")
        return xdg("XDG_DATA_HOME", ".local/share") / id;
    if (name == "app_config")
        return xdg("XDG_CONFIG_HOME", ".config") / id;
    if (name == "app_cache")
        return xdg("XDG_CACHE_HOME", ".cache") / id;
    if (name == "app_log")
        return xdg("XDG_DATA_HOME", ".local/share") / id / "logs";
    if (name == "resource")
        return resources;
    if (name == "temp")
        return std::filesystem::temp_directory_path();
    if (name == "runtime") {
        // This one has no fallback below the home directory, so an unset variable is an error.
        if (auto run = env::get_nonblank("XDG_RUNTIME_DIR"))
            return std::filesystem::path(*run);
        return fail("unknown path: the runtime directory is not set");
    }
    struct UserDir {
        std::string_view name;
        const char* folder;
    };
    // Fixed English folder names below the home directory; the desktop's own user-dirs settings
    // are not read.
    constexpr UserDir USER_DIRS[] = {{"desktop", "Desktop"}, {"document", "Documents"}, {"download", "Downloads"},
                                     {"picture", "Pictures"}, {"audio", "Music"},        {"video", "Videos"},
                                     {"public", "Public"},    {"template", "Templates"}};
    for (const auto& dir : USER_DIRS)
        if (name == dir.name)
            return home / dir.folder;
    return failf("unknown path: no directory named {}", name);
}

// Normalises by text alone: the disk is not read and symbolic links are not followed.
// "/a/./b/../c/" becomes "/a/c", and an empty path becomes ".".
std::string lexical(const std::filesystem::path& p)
{
    auto out = p.lexically_normal().string();
    // The size check keeps the root: "/" must not be cut down to an empty string.
    if (out.size() > 1 && out.ends_with('/'))
        out.pop_back();
    return out.empty() ? "." : out;
}

// Listeners live in the page; these calls confirm the page may listen and name the listener.
Fn listen(OperationState& state)
{
    // Holds the state by reference, so the state must live as long as the registered operation.
    // Both operations built from this draw on one counter, so their ids never clash: if event
    // listening gets 1, the next app listener gets 2.
    return [&state](Call& call) -> Answer {
        TRY(call.args.text("event"));
        std::lock_guard lock(state.mutex);
        return OrderedJson(state.next_listener++);
    };
}

Answer unlisten(Call& call)
{
    // Both arguments are decoded so that a malformed call fails. No listener is recorded on this
    // side, so an id that was never given out is answered with null too.
    TRY(call.args.text("event"));
    TRY(call.args.u64("eventId"));
    return OrderedJson(nullptr);
}

// What a page asked child_process.execute for, decoded and bounded by the grant's scope.
Result<proc::SpawnOptions> execute_request(const Call& call, const Json& args)
{
    shell_config::ExecuteRequest request;
    request.program = TRY(call.args.text("program"));
    request.sidecar = TRY(call.args.opt_boolean("sidecar")).value_or(false);
    // Three shapes are taken: absent or null leaves the list empty, "-v" becomes the single
    // argument "-v" without splitting at spaces, and an array must hold strings only.
    if (auto raw = args.find("args"); raw != args.end() && !raw->is_null())
        request.args = raw->is_string() ? std::vector<std::string> {raw->get<std::string>()} : TRY(text_list(call, "args"));
    // Decoded for their texts only: a caller's environment or folder would point the scoped
    // program at files of the caller's choosing (the launcher's resources, say).
    if (auto options = TRY(call.args.opt_record("options", "ExecuteOptions", {"cwd", "env"}))) {
        TRY(options->opt_text("cwd"));
        TRY(options->opt_value("env"));
    }

    // The scopes come from the grants that match this command, window label and page address, so
    // the same request can be allowed on one page and refused on another. Grants without a scope
    // id add nothing.
    std::vector<uint64_t> scopes;
    for (const auto& grant : shell_config::matched_grants(call.command, call.caller.window_label, call.caller.url))
        if (grant.scope_id)
            scopes.push_back(*grant.scope_id);
    auto scoped = TRY(shell_config::apply_execute_scope(scopes, request));

    // Built from `scoped`, never from `request`: what runs must be what the scope check returned.
    proc::SpawnOptions spawn;
    spawn.program = scoped.sidecar ? Shell::sidecar_path(scoped.program).string() : scoped.program;
    spawn.args = scoped.args;
    // The child gets the environment prepared by the application; the "env" decoded above is not
    // passed on.
    spawn.env = env::child_environment();
    spawn.parent_death_signal = SIGTERM;
    return spawn;
}

OrderedJson execute_answer(const proc::Output& done)
{
    // The exit status is reported, not judged: a program that ends with code 3 still answers as a
    // success, with "code" 3 and "signal" null when no signal is recorded.
    return {{"code", done.status.code ? OrderedJson(*done.status.code) : OrderedJson(nullptr)},
            {"signal", done.status.signal ? OrderedJson(*done.status.signal) : OrderedJson(nullptr)},
            {"stdout", done.stdout_text},
            {"stderr", done.stderr_text}};
}

} // namespace

void add_app(const Family& family)
{
    family.add("app.version", [](Call&) -> Answer { return OrderedJson(std::string(shell_config::VERSION)); });
    family.add("app.name", [](Call&) -> Answer { return OrderedJson(std::string(shell_config::PRODUCT_NAME)); });
    // The shell is built with the application: one version for both.
    family.add("app.shell_version", [](Call&) -> Answer { return OrderedJson(std::string(shell_config::VERSION)); });
    family.add("app.identifier", [](Call&) -> Answer { return OrderedJson(std::string(shell_config::IDENTIFIER)); });
    // Only a packaged image says how it was bundled; a build tree is no bundle.
    family.add("app.bundle_type", [](Call&) -> Answer {
        // APPIMAGE is set by the AppImage runtime when the packaged program starts.
        if (env::get_nonblank("APPIMAGE"))
            return OrderedJson("appimage");
        return OrderedJson(nullptr);
    });
    family.add("app.supports_multiple_windows", [](Call&) -> Answer { return OrderedJson(true); });
    family.add("app.register_listener", listen(family.state()));
    family.add("app.remove_listener", unlisten);
}

void add_events(const Family& family)
{
    Shell& shell = family.shell();
    family.add(shell_config::OP_EVENT_LISTEN, listen(family.state()));
    family.add(shell_config::OP_EVENT_UNLISTEN, unlisten);
    family.add(shell_config::OP_EVENT_EMIT, [&shell](Call& call) -> Answer {
        auto event = TRY(call.args.text("event"));
        // A missing payload is sent as JSON null, so listeners always get a value.
        auto payload = TRY(call.args.opt_value("payload")).value_or(Json());
        TRY(shell.emit(event, payload));
        return OrderedJson(nullptr);
    });
    family.add("event.emit_to", [&shell](Call& call) -> Answer {
        auto target = TRY(call.args.text("target"));
        auto event = TRY(call.args.text("event"));
        auto payload = TRY(call.args.opt_value("payload")).value_or(Json());
        TRY(shell.emit_to(target, event, payload));
        return OrderedJson(nullptr);
    });
}

void add_paths(const Family& family)
{
    Shell& shell = family.shell();
    family.add("path.resolve_directory", [&shell](Call& call) -> Answer {
        auto directory = TRY(call.args.text("directory"));
        auto base = TRY(well_known_dir(directory, shell.resources_dir()));
        if (auto sub = TRY(call.args.opt_text("path")); sub && !sub->empty())
            base /= *sub;
        return OrderedJson(lexical(base));
    });
    family.add("path.resolve", [](Call& call) -> Answer {
        std::error_code ec;
        // If the current directory cannot be read, the path starts empty and relative parts stay
        // relative; no exception is thrown.
        std::filesystem::path out = std::filesystem::current_path(ec);
        for (const auto& part : TRY(text_list(call, "paths")))
            out /= part; // an absolute part starts over
        return OrderedJson(lexical(out));
    });
    family.add("path.normalize", [](Call& call) -> Answer {
        auto path = TRY(call.args.text("path"));
        return OrderedJson(path.empty() ? std::string(".") : lexical(path));
    });
    family.add("path.join", [](Call& call) -> Answer {
        std::string joined;
        // Joins as text, so unlike in path.resolve an absolute part does not start over: "a", "",
        // "/b" gives "a//b", which normalises to "a/b".
        for (const auto& part : TRY(text_list(call, "paths"))) {
            if (part.empty())
                continue;
            if (!joined.empty())
                joined += '/';
            joined += part;
        }
        return OrderedJson(joined.empty() ? std::string(".") : lexical(joined));
    });
    family.add("path.dirname", [](Call& call) -> Answer {
        std::filesystem::path path = lexical(TRY(call.args.text("path")));
        // Only a bare root has no relative part: "/" fails, while "/usr" gives "/" and "file"
        // gives ".".
        if (!path.has_relative_path())
            return fail("the path has no parent directory");
        auto parent = path.parent_path();
        return OrderedJson(parent.empty() ? std::string(".") : parent.string());
    });
    family.add("path.extname", [](Call& call) -> Answer {
        auto ext = std::filesystem::path(TRY(call.args.text("path"))).filename().extension().string();
        // Covers no extension and a lone dot: "a.tar.gz" gives "gz", while ".bashrc" and "name."
        // both fail.
        if (ext.size() <= 1)
            return fail("the path has no extension");
        return OrderedJson(ext.substr(1));
    });
    family.add("path.basename", [](Call& call) -> Answer {
        auto name = std::filesystem::path(lexical(TRY(call.args.text("path")))).filename().string();
        // The suffix is matched as plain text, dot included: "a.txt" with ".txt" gives "a", with
        // "txt" it gives "a.".
        if (auto ext = TRY(call.args.opt_text("ext")); ext && name.ends_with(*ext))
            name.resize(name.size() - ext->size());
        return OrderedJson(name);
    });
    family.add("path.is_absolute", [](Call& call) -> Answer {
        return OrderedJson(std::filesystem::path(TRY(call.args.text("path"))).is_absolute());
    });
}

void add_process_control(const Family& family)
{
    Shell& shell = family.shell();
    family.add(shell_config::OP_PROCESS_EXIT, [&shell](Call& call) -> Answer {
        auto code = TRY(call.args.opt_i64("code")).value_or(0);
        shell.request_exit(static_cast<int>(code));
        return OrderedJson(nullptr);
    });
    family.add(shell_config::OP_PROCESS_RESTART, [&shell](Call&) -> Answer {
        shell.request_restart();
        return OrderedJson(nullptr);
    });
}

// One program to its end, bounded by the grant's scope.
void add_child_processes(const Family& family)
{
    Shell& shell = family.shell();
    // Registered directly and not through Family::add(), because the reply comes from a task after
    // the handler has returned.
    shell.add_operation(shell_config::OP_CHILD_EXECUTE, [&shell](const std::string& command, Json args, const CommandCaller& caller,
                                                                 CommandReply reply) {
        Call call {command, ArgDecoder(command, args), caller};
        // Decoding and the scope check finish on the lane, so a refused request is answered
        // without starting a task. The task then needs only `spawn` and `reply`, not the Call with
        // its references.
        auto spawn = execute_request(call, args);
        if (!spawn) {
            reply(std::unexpected(OrderedJson(spawn.error().message)));
            return;
        }
        // The program may run for long; the lane goes on meanwhile.
        auto started = shell.run_in_background("qv-execute", [spawn = std::move(*spawn), reply](const StopToken&) mutable {
            auto done = proc::run_capture(std::move(spawn));
            if (!done)
                reply(std::unexpected(OrderedJson(done.error().message)));
            else
                reply(execute_answer(*done));
        });
        if (!started)
            reply(std::unexpected(OrderedJson(started.error().message)));
    });
}

} // namespace operations

void Shell::add_operations()
{
    // The state must exist before the families are added, since their closures bind to it by
    // reference. Replacing it later would leave operations already registered pointing at a
    // destroyed object.
    m_operations = std::make_unique<OperationState>();
    // A local that ends with this function: closures must copy the Family or hold the shell and
    // state it refers to, never a reference to it.
    operations::Family family(*this, *m_operations);
    for (auto add : {operations::add_app, operations::add_events, operations::add_images, operations::add_resources,
                     operations::add_menus, operations::add_trays, operations::add_paths, operations::add_webviews,
                     operations::add_windows, operations::add_process_control, operations::add_child_processes})
        add(family);
}

} // namespace qv::shell
