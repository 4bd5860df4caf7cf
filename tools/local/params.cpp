/*
 * Parses a tool's JSON parameters and reads typed fields from them, with every field lookup going
 * through `find` so that a missing key and a non-object value end the same way.
 */
#include "local/params.h"

namespace tools::local {
namespace {

// The pointer refers into `params` and holds no copy, so it must not outlive that value.
const qv::Json* find(const qv::Json& params, std::string_view key)
{
    if (!params.is_object())
        return nullptr;
    auto it = params.find(key);
    if (it == params.end())
        return nullptr;
    return &*it;
}

} // namespace

qv::Result<qv::Json> parse_params(std::string_view text, ParamSource source)
{
    auto parsed = qv::parse_json(text);
    if (!parsed)
        return qv::failf("{} is not valid JSON: {}", source == ParamSource::Stdin ? "stdin" : "argv[2]",
                         parsed.error().message);
    return parsed;
}

std::optional<std::string> text_param(const qv::Json& params, std::string_view key)
{
    const qv::Json* v = find(params, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return v->get<std::string>();
}

// A field of the wrong type is reported as missing too, while an empty string counts as present.
qv::Result<std::string> required_text(const qv::Json& params, std::string_view key)
{
    auto v = text_param(params, key);
    if (!v)
        return qv::failf("missing required field: {}", key);
    return *v;
}

std::optional<uint64_t> count_param(const qv::Json& params, std::string_view key)
{
    const qv::Json* v = find(params, key);
    if (!v)
        return std::nullopt;
    // The reader keeps integers apart from numbers with a fraction or exponent, and a
    // value beyond 2^64-1 arrives as a float.
    if (v->is_number_unsigned())
        return v->get<uint64_t>();
    // The sign is tested before the cast, which would turn -1 into 2^64-1.
    if (v->is_number_integer() && v->get<int64_t>() >= 0)
        return static_cast<uint64_t>(v->get<int64_t>());
    return std::nullopt;
}

} // namespace tools::local
