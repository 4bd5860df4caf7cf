/*
 * Looks up the base URL, the token and the configuration paths afresh on each call, with no state
 * kept between calls. Environment variables win over the JSON files, and one that is unset, blank
 * or not UTF-8 falls through to the next source. The base URL functions leave a trailing slash or
 * "/v1" in place; api_url strips them when it joins the path.
 */
#include "cloud/connection.h"

#include "core/atomic_file.h"
#include "core/env.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utf8.h"
#include "core/utf8_path.h"

namespace qv::cloud {
namespace {

// The trimmed, non-blank string at models.providers.vora.<name> of a configuration file.
std::optional<std::string> vora_member(const std::filesystem::path& file, const char* name)
{
    // With an error_code, a failed file check gives false instead of throwing, so it ends as
    // nullopt like a missing file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return std::nullopt;
    auto raw = fs::read_file(file);
    if (!raw)
        return std::nullopt;
    auto doc = parse_json(*raw);
    if (!doc)
        return std::nullopt;
    // `at` walks inside `doc` without copying, so `doc` must stay alive until the string is copied
    // out at the end.
    const Json* at = &*doc;
    for (const char* k : { "models", "providers", "vora", name }) {
        // The const operator[] needs a key that exists, so each level is checked before the step
        // down.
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

// The first of the account's base URL variables whose value is valid UTF-8 and not `blank`.
std::optional<std::string> base_from_environment(bool (*blank)(std::string_view))
{
    for (const char* name : { "VORA_BASE", "VORA_URL", "BRENMOOR_VORA_URL" }) {
        auto v = env::get(name);
        if (v && utf8::is_valid(*v) && !blank(*v))
            return v;
    }
    return std::nullopt;
}

bool ascii_blank(std::string_view s) { return text::is_ascii_blank(s); }

} // namespace

std::filesystem::path didideza_json_path()
{
    auto home = paths::home();
    return (home ? utf8_path(*home) : std::filesystem::path(".")) / ".quorvane" / "chat.json";
}

std::string resolve_vora_base_url()
{
    if (auto v = base_from_environment(text::is_blank))
        return *v;
    if (auto path = system_didideza_json_path())
        if (auto sys = vora_member(*path, "baseUrl"))
            return *sys;
    return std::string(DEFAULT_VORA_BASE_URL);
}

std::string login_base_url()
{
    if (auto v = env::get("VORA_API_URL"); v && utf8::is_valid(*v) && !text::is_blank(*v))
        return std::string(text::trim_white_space(*v));
    return std::string(DEFAULT_VORA_BASE_URL);
}

std::string note_sync_base_url() { return base_from_environment(ascii_blank).value_or(std::string(DEFAULT_VORA_BASE_URL)); }

Result<std::string> current_vora_jwt()
{
    if (auto v = env::get("VORA_API_KEY"); v && utf8::is_valid(*v) && !text::is_blank(*v))
        return std::string(text::trim_white_space(*v));
    if (auto key = vora_member(didideza_json_path(), "apiKey"))
        return *key;
    return fail("not logged in");
}

std::string normalize_api_base(std::string_view url)
{
    auto rest = text::trim_white_space(url);
    // Slashes go first, or the "/v1" test would miss "host/v1//", which becomes "host/v1" here and
    // "host" below.
    while (!rest.empty() && rest.back() == '/')
        rest.remove_suffix(1);
    // Request paths bring their own "/v1"; left in the base, it would appear twice in the URL.
    if (rest.ends_with("/v1"))
        rest.remove_suffix(3);
    return std::string(rest);
}

std::string api_url(std::string_view base_url, std::string_view path) { return normalize_api_base(base_url) + std::string(path); }

} // namespace qv::cloud
