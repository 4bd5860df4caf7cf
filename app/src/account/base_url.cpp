#include "account/base_url.h"

#include "account/gateway_files.h"
#include "account/settings.h"
#include "core/atomic_file.h"
#include "core/env.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/url.h"
#include "core/utf8.h"

namespace qv::account {
namespace {

std::string_view strip_slashes(std::string_view s)
{
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

// The trimmed text at models.providers.vora.<key> of a configuration document, if any.
std::optional<std::string> vora_member(const Json& doc, const char* key)
{
    const Json* at = &doc;
    for (const char* k : { "models", "providers", "vora", key }) {
        if (!at->is_object() || !at->contains(k))
            return std::nullopt;
        at = &(*at)[k];
    }
    if (!at->is_string())
        return std::nullopt;
    auto trimmed = text::trim_white_space(at->get_ref<const std::string&>());
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// The system configuration's cloud address; a missing or unreadable file gives none.
std::optional<std::string> system_vora_base_url()
{
    auto path = system_config_path();
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec))
        return std::nullopt;
    auto raw = fs::read_file(*path);
    if (!raw)
        return std::nullopt;
    auto doc = parse_json(*raw);
    return doc ? vora_member(*doc, "baseUrl") : std::nullopt;
}

} // namespace

std::filesystem::path chat_json_path()
{
    auto home = paths::home();
    return (home ? std::filesystem::path(*home) : std::filesystem::path(".")) / ".quorvane" / "chat.json";
}

std::optional<std::filesystem::path> system_config_path()
{
    auto home = paths::home();
    if (!home)
        return std::nullopt;
    return std::filesystem::path(*home) / ".didideza" / "didideza.json";
}

std::string_view key_source_name(VoraKeySource s)
{
    switch (s) {
    case VoraKeySource::Env: return "Env";
    case VoraKeySource::SystemDidiDeza: return "SystemDidiDeza";
    case VoraKeySource::Existing: return "Existing";
    case VoraKeySource::None: return "None";
    case VoraKeySource::LoginRequired: return "LoginRequired";
    }
    return "None";
}

std::string resolve_vora_base_url()
{
    for (const char* name : { "VORA_BASE", "VORA_URL", "BRENMOOR_VORA_URL" }) {
        auto v = env::get(name);
        if (v && utf8::is_valid(*v) && !text::is_blank(*v))
            return *v;
    }
    if (auto sys = system_vora_base_url())
        return *sys;
    return std::string(DEFAULT_VORA_BASE_URL);
}

Result<std::string> current_vora_jwt()
{
    if (auto v = env::get("VORA_API_KEY"); v && utf8::is_valid(*v) && !text::is_blank(*v))
        return std::string(text::trim_white_space(*v));
    if (auto raw = fs::read_file(chat_json_path()))
        if (auto doc = parse_json(*raw))
            if (auto key = vora_member(*doc, "apiKey"))
                return *key;
    return fail("not logged in");
}

std::string strip_trailing_v1(std::string_view url)
{
    auto rest = strip_slashes(text::trim_white_space(url));
    if (rest.empty())
        return {};
    if (rest.ends_with("/v1"))
        rest.remove_suffix(3);
    return std::string(rest);
}

std::string normalize_vora_base_url(std::string_view url)
{
    auto rest = strip_slashes(text::trim_white_space(url));
    if (rest.empty())
        return std::string(url);
    if (rest.ends_with("/v1") || rest.find("/v1/") != std::string_view::npos || rest.find("/v1?") != std::string_view::npos)
        return std::string(rest);
    return std::string(rest) + "/v1";
}

std::optional<std::string> upgrade_legacy_vora_base_url(std::string_view stored)
{
    auto trimmed = text::trim_white_space(stored);
    if (trimmed.empty())
        return std::nullopt;
    auto parts = url::split(trimmed);
    if (!parts)
        return std::nullopt;
    // Any '/' after the authority counts as a path, even one inside the query.
    auto slash = parts->rest.find('/');
    auto path = slash == std::string_view::npos ? std::string_view() : parts->rest.substr(slash);
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    path = strip_slashes(path);
    if (!path.empty())
        return std::nullopt;
    auto normalised = normalize_vora_base_url(trimmed);
    if (normalised == trimmed)
        return std::nullopt;
    return normalised;
}

} // namespace qv::account
