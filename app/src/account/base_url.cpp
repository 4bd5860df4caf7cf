#include "account/base_url.h"

#include "core/text.h"
#include "core/url.h"

namespace qv::account {
namespace {

std::string_view strip_slashes(std::string_view s)
{
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

} // namespace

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
