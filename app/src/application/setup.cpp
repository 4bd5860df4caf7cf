#include "application/setup.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include <arpa/inet.h>
#include <unistd.h>

#include <fmt/format.h>

#include "main_window/main_window.h"
#include "shell_config/shell_config.h"
#include "core/env.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "workspace_sync/workspace_sync.h"

namespace qv::application {
namespace {

constexpr uint16_t GATEWAY_PORT = shell_config::GATEWAY_PORT;

void banner_and_panic_report(const std::filesystem::path& resources)
{
    log::console_line(fmt::format("[quorvane] {} v{} (build {} UTC, install={})", shell_config::PRODUCT_NAME, shell_config::VERSION,
                                  BUILD_STAMP, resources.string()));
    log::install_panic_report();
    console(fmt::format("setup: resources = {}", resources.string()));
}

void check_gateway_config(Services& services)
{
    // Only a stand-in fails here, and it has said so: the path comes from HOME and is always known.
    auto path = services.didideza_json_path();
    if (!path)
        return;
    auto shown = path->string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec)) {
        console(fmt::format("{}: ok", shown));
        return;
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        console(fmt::format("{} read error: {}", shown, std::strerror(errno)));
        return;
    }
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        console(fmt::format("{} read error: {}", shown, std::strerror(EIO)));
        return;
    }
    if (!utf8::is_valid(body)) {
        console(fmt::format("{} read error: {}", shown, "the file is not valid UTF-8 text"));
        return;
    }
    if (text::is_ascii_blank(body)) {
        console(fmt::format("WARNING: {} exists but is empty; gateway will use defaults", shown));
    } else if (auto parsed = parse_json(body); !parsed) {
        console(fmt::format("WARNING: {} is not valid JSON: {} — gateway may fail", shown, parsed.error().message));
    }
    console(fmt::format("{}: ok", shown));
}

void restore_provider_keys(shell::Shell& app, Services& services)
{
    auto restored = services.restore_provider_keys_on_boot(app);
    if (!restored) {
        if (!is_not_built(restored.error()))
            console(fmt::format("provider-keys restore error: {}", restored.error().message));
    } else if (*restored > 0) {
        console(fmt::format("provider-keys: restored {} BYO keys from vault into process env", *restored));
    } else {
        console("provider-keys: no BYO keys in vault");
    }
}

void start_launcher(shell::Shell& app, Services& services, bool configured)
{
    if (!configured) {
        console("LoginRequired — deferring launcher spawn until vora_login completes");
        log_to_file("setup(): LoginRequired — deferring launcher spawn until vora_login completes");
        return;
    }
    log_to_file("setup(): spawn_launcher_and_wait start (provider_configured=true)");
    auto ready = services.spawn_launcher_and_wait(app);
    if (ready) {
        console(fmt::format("gateway READY on port {}", GATEWAY_PORT));
        log_to_file(fmt::format("setup(): spawn_launcher_and_wait Ok — gateway READY port={}", GATEWAY_PORT));
    } else if (!is_not_built(ready.error())) {
        console(fmt::format("gateway NOT ready: {}", ready.error().message));
        log_to_file(fmt::format("setup(): spawn_launcher_and_wait Err — {}", ready.error().message));
    }
}

// The background services in start-up order; those not built yet say so.
Result<void> start_background_services(shell::Shell& app, AppState& state, Services& services)
{
    auto data_dir = app.app_data_dir();
    if (!data_dir) {
        console(fmt::format("cannot resolve app_data_dir: {} — modules disabled", data_dir.error().message));
        log_to_file(fmt::format("setup(): cannot resolve app_data_dir ({}) — modules disabled", data_dir.error().message));
    } else {
        services.discover_modules(app, *data_dir);
    }
    workspace_sync::start_at_startup(state, data_dir ? std::optional<std::filesystem::path>(*data_dir) : std::nullopt);
    TRY(services.start_agent_scheduler(state));
    // QV_PAIRING_BIND, else every interface with a port the system chooses.
    PairingBind bind { .address = "0.0.0.0", .port = 0, .ipv6 = false };
    if (auto text = env::get("QV_PAIRING_BIND"); text && utf8::is_valid(*text))
        if (auto parsed = parse_socket_address(*text))
            bind = *parsed;
    services.start_pairing(app, bind.address, bind.port);
    return {};
}

} // namespace

std::optional<PairingBind> parse_socket_address(std::string_view text)
{
    std::string_view host;
    std::string_view port_text;
    bool ipv6 = false;
    if (text.starts_with('[')) {
        auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = text.substr(1, close - 1);
        port_text = text.substr(close + 2);
        ipv6 = true;
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = text.substr(0, colon);
        port_text = text.substr(colon + 1);
    }
    if (port_text.empty() || port_text.size() > 5)
        return std::nullopt;
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
        return std::nullopt;
    std::string host_text(host);
    unsigned char buffer[16];
    if (inet_pton(ipv6 ? AF_INET6 : AF_INET, host_text.c_str(), buffer) != 1)
        return std::nullopt;
    return PairingBind { .address = host_text, .port = static_cast<uint16_t>(port), .ipv6 = ipv6 };
}

Result<void> setup(shell::Shell& app, AppState& state, Services& services)
{
    // 1. Banner; from here on a panic goes to the log file only.
    auto resources = app.resources_dir();
    banner_and_panic_report(resources);

    // 2-4. Gateway files.
    services.install_gateway_plugin(app);
    services.migrate_user_config();
    TRY(services.first_run_bootstrap());

    // 5. Provider bootstrap; `configured` decides whether the launcher starts below.
    auto bootstrap = TRY(services.ensure_provider_config_free());
    console(fmt::format("VORA provider bootstrap: configured={}, endpoint={}, key_source={}", bootstrap.configured,
                        bootstrap.endpoint, bootstrap.key_source));

    // 6-8. Keys and the stored session.
    services.publish_env_key_from_chat_json();
    services.check_stored_session(app);
    services.resolve_plan_and_default_model(app);

    // 9-11. Configuration check, provider keys, launcher.
    check_gateway_config(services);
    restore_provider_keys(app, services);
    start_launcher(app, services, bootstrap.configured);

    // 12. Main window (its failure is reported there).
    (void)create_main_window(app, state, services.host_bridge_script());

    // 13-16. Background services.
    return start_background_services(app, state, services);
}

} // namespace qv::application
