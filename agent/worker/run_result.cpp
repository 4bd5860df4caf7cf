#include "worker/run_result.h"

#include <cstring>

#include <fmt/format.h>

#include "core/text.h"

namespace qv::agent::worker {
namespace {

constexpr size_t MAX_ERROR_BYTES = 2000;

std::optional<std::string> non_blank_string(const Json& v, const char* key)
{
    auto it = v.find(key);
    if (it == v.end() || !it->is_string())
        return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    if (text::trim_white_space(s).empty())
        return std::nullopt;
    return s;
}

} // namespace

std::string_view run_status_text(RunStatus status)
{
    switch (status) {
    case RunStatus::Pending: return "pending";
    case RunStatus::Running: return "running";
    case RunStatus::Succeeded: return "succeeded";
    case RunStatus::Failed: return "failed";
    case RunStatus::Skipped: return "skipped";
    case RunStatus::Cancelled: return "cancelled";
    }
    return "failed";
}

RunStatus status_of(const RunResult& result)
{
    return result.finished && result.exit_code && *result.exit_code == 0 ? RunStatus::Succeeded : RunStatus::Failed;
}

std::string encode_result(const RunResult& r)
{
    OrderedJson j = OrderedJson::object();
    j["exit_code"] = r.exit_code;
    j["finished"] = r.finished;
    j["summary"] = r.summary;
    j["content"] = r.content;
    j["error"] = r.error;
    j["usage"] = r.usage ? OrderedJson(*r.usage) : OrderedJson(nullptr);
    j["duration_ms"] = r.duration_ms;
    j["output_truncated"] = r.output_truncated;
    return dump_pretty(j);
}

AskAnswer parse_ask_json(std::string_view stdout_text)
{
    AskAnswer a;
    auto t = text::trim_white_space(stdout_text);
    if (t.empty())
        return a;
    auto parsed = parse_json(t);
    if (!parsed) {
        a.content = std::string(t);
        return a;
    }
    const Json& v = *parsed;
    if (!v.is_object())
        return a;
    a.content = non_blank_string(v, "content");
    a.error = non_blank_string(v, "error");
    if (auto it = v.find("usage"); it != v.end() && !it->is_null())
        a.usage = *it;
    if (auto it = v.find("duration_ms"); it != v.end() && it->is_number_unsigned())
        a.duration_ms = it->get<uint64_t>();
    else if (it != v.end() && it->is_number_integer() && it->get<int64_t>() >= 0)
        a.duration_ms = static_cast<uint64_t>(it->get<int64_t>());
    return a;
}

std::string describe_exit(const proc::ExitStatus& status) { return proc::describe_exit_status(status); }

std::string failed_exit_error(std::string_view stderr_text, const proc::ExitStatus& status)
{
    auto s = text::trim_white_space(stderr_text);
    if (s.empty())
        return fmt::format("qvane exited with status {}", describe_exit(status));
    if (s.size() <= MAX_ERROR_BYTES)
        return std::string(s);
    return "\u2026" + std::string(text::tail_utf8(s, MAX_ERROR_BYTES));
}

} // namespace qv::agent::worker
