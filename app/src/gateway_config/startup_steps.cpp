// This folder's start-up steps: the provider bootstrap with the key publication, and the check
// of chat.json.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "dispatch/feature.h"
#include "gateway_config/gateway_config.h"

namespace qv::gateway_config {

void ProviderBootstrapFeature::remove_stale_temporaries(const dispatch::Deps&) { (void)gateway_config::remove_stale_temporaries(); }

Result<void> ProviderBootstrapFeature::start(dispatch::StartContext&)
{
    m_provider_configured = false;
    auto bootstrap = TRY(ensure_vora_provider_config_for_tier(Tier::Free));
    console(fmt::format("VORA provider bootstrap: configured={}, endpoint={}, key_source={}", bootstrap.configured, bootstrap.endpoint,
                        account::key_source_name(bootstrap.key_source)));
    m_provider_configured = bootstrap.configured;
    (void)publish_env_key_from_chat_json();
    return {};
}

void check_gateway_config()
{
    auto path = cloud::didideza_json_path();
    auto shown = path.string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        console(fmt::format("{}: ok", shown));
        return;
    }
    std::ifstream in(path, std::ios::binary);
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

Result<void> ConfigCheckFeature::start(dispatch::StartContext&)
{
    check_gateway_config();
    return {};
}

} // namespace qv::gateway_config
