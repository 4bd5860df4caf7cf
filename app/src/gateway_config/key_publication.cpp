// Moves the cloud key between the environment, chat.json and the system configuration.
#include "gateway_config/config_file.h"
#include "gateway_config/gateway_config.h"

#include "core/env.h"
#include "core/log.h"
#include "core/utf8.h"

namespace qv::gateway_config {
using namespace detail;

namespace {

bool is_secret_ref(const Json& key)
{
    auto* source = member(key, "source");
    auto* id = member(key, "id");
    return source && source->is_string() && *source == "env" && id && id->is_string() && *id == "VORA_API_KEY";
}

Json secret_ref() { return Json { { "id", "VORA_API_KEY" }, { "provider", "default" }, { "source", "env" } }; }

Result<std::optional<std::string>> read_system_member(std::string_view name)
{
    auto path = cloud::system_didideza_json_path();
    if (!path)
        return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*path, ec))
        return std::nullopt;
    auto loaded = TRY(load(*path));
    // Text that is not UTF-8 cannot be read as text at all: a read error, not a parse error.
    if (!loaded.doc && !utf8::is_valid(loaded.bytes))
        return std::unexpected(invalid_data(loaded.parse_error));
    if (!loaded.doc)
        return std::unexpected(invalid_data(fmt::format("parse: {}", loaded.parse_error)));
    auto* block = vora_block(*loaded.doc);
    return nonblank_string(block ? member(*block, name) : nullptr);
}

} // namespace

bool publish_env_key_from_chat_json()
{
    if (env_counts("VORA_API_KEY"))
        return false;
    auto doc = read_chat_json();
    if (!doc)
        return false;
    auto* block = vora_block(*doc);
    auto key = nonblank_string(block ? member(*block, "apiKey") : nullptr);
    if (!key)
        return false;
    env::set("VORA_API_KEY", *key);
    log_to_file("publish_env_key_from_chat_json: published VORA_API_KEY from chat.json literal");
    say("VORA_API_KEY: published from chat.json literal (env var was empty)");
    return true;
}

void replace_secret_ref_with_literal()
{
    if (!env_counts("VORA_API_KEY"))
        return;
    auto token = *env::get("VORA_API_KEY");
    auto lock = config_lock();
    begin_cycle();
    auto path = cloud::didideza_json_path();
    auto loaded = load(path);
    if (!loaded || !loaded->doc)
        return;
    auto* block = vora_block(*loaded->doc);
    if (!block || !block->is_object())
        return;
    if (auto* key = member(*block, "apiKey"); key && key->is_string() && *key == token)
        return;
    (*block)["apiKey"] = token;
    if (!write(path, *loaded->doc, *loaded))
        return;
    say("vora_login: replaced SecretRef with literal JWT in didideza.json");
}

bool restore_vora_provider_secret_ref()
{
    auto lock = config_lock();
    begin_cycle();
    auto path = cloud::didideza_json_path();
    auto loaded = load(path);
    if (!loaded || !loaded->doc)
        return false;
    auto* block = vora_block(*loaded->doc);
    if (!block || !block->is_object())
        return false;
    if (auto* key = member(*block, "apiKey"); key && is_secret_ref(*key))
        return true;
    (*block)["apiKey"] = secret_ref();
    if (!write(path, *loaded->doc, *loaded))
        return false;
    say("vora_logout: restored SecretRef in didideza.json");
    return true;
}

Result<std::optional<std::string>> read_system_didideza_vora_base_url() { return read_system_member("baseUrl"); }

Result<std::optional<std::string>> read_system_didideza_vora_key() { return read_system_member("apiKey"); }

} // namespace qv::gateway_config
