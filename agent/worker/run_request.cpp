#include "worker/run_request.h"

#include <limits>

#include <fmt/format.h>

#include "core/args.h"
#include "core/atomic_file.h"
#include "core/file_lock.h"
#include "core/json.h"

namespace qv::agent::worker {
namespace {

Result<int64_t> integer(const Json& v)
{
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(u);
        return failf("invalid value: integer `{}`, expected i64", u);
    }
    return failf("invalid type: {}, expected i64", describe_json_kind(v));
}

Result<std::string> string(const Json& v)
{
    if (v.is_string())
        return v.get<std::string>();
    return failf("invalid type: {}, expected a string", describe_json_kind(v));
}

} // namespace

Result<RunRequest> parse_run_request(std::string_view text)
{
    auto parsed = parse_json_refusing_duplicates(text);
    if (!parsed)
        return std::unexpected(parsed.error());
    const Json& doc = *parsed;
    if (!doc.is_object())
        return failf("invalid type: {}, expected struct RunRequest", describe_json_kind(doc));

    auto required = [&](const char* key) -> Result<const Json*> {
        auto it = doc.find(key);
        if (it == doc.end())
            return failf("missing field `{}`", key);
        return &*it;
    };
    auto optional_text = [&](const char* key) -> Result<std::optional<std::string>> {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null())
            return std::optional<std::string> {};
        return TRY(string(*it));
    };

    RunRequest r;
    r.run_id = TRY(integer(*TRY(required("run_id"))));
    r.task_id = TRY(integer(*TRY(required("task_id"))));
    r.task_local_id = TRY(optional_text("task_local_id"));
    r.prompt = TRY(string(*TRY(required("prompt"))));
    r.model_id = TRY(optional_text("model_id"));
    r.base_url = TRY(string(*TRY(required("base_url"))));
    r.jwt = TRY(string(*TRY(required("jwt"))));
    r.scheduled_for = TRY(string(*TRY(required("scheduled_for"))));
    r.device_id = TRY(optional_text("device_id"));
    return r;
}

Result<void> scrub_token(const std::filesystem::path& meta_path, std::string_view text)
{
    auto doc = parse_ordered_json(text);
    if (!doc)
        return std::unexpected(doc.error());
    if (!doc->is_object() || !doc->contains("jwt"))
        return {};
    doc->erase("jwt");
    return fs::write_file_atomic_locked(meta_path, dump_pretty(*doc), fs::PRIVATE_FILE_MODE);
}

} // namespace qv::agent::worker
