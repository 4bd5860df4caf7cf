#include "modules.h"

#include <fmt/format.h>

#include "core/args.h"
#include "core/text.h"

namespace qv::tui {

namespace {

// A text that may be absent (empty text) but is never null.
Result<std::string> text_or_empty(const RecordReader& r, const Json& value, std::string_view key)
{
    if (!value.contains(key))
        return std::string {};
    return r.text(key);
}

} // namespace

Result<InstalledTool> read_installed_tool(const Json& value)
{
    RecordReader r(value, "InstalledTool", { "name", "description", "form_schema" });
    TRY(r.check());
    InstalledTool t;
    t.name = TRY(r.text("name"));
    t.description = TRY(r.text("description"));
    if (value.is_object() && value.contains("form_schema"))
        t.form_schema = value["form_schema"];
    return t;
}

Result<InstalledModule> read_installed_module(const Json& value)
{
    RecordReader r(value, "InstalledModule",
        { "module_id", "name", "description", "client_manifest", "installed_at", "last_used_at" });
    TRY(r.check());
    if (!value.is_object())
        return fail(fmt::format("invalid type: {}, expected struct InstalledModule", describe_json_kind(value)));
    InstalledModule m;
    m.module_id = TRY(r.text("module_id"));
    m.name = TRY(text_or_empty(r, value, "name"));
    m.description = TRY(text_or_empty(r, value, "description"));
    m.client_manifest = TRY(r.value("client_manifest"));
    m.installed_at = TRY(text_or_empty(r, value, "installed_at"));
    m.last_used_at = TRY(r.opt_text("last_used_at"));
    return m;
}

Result<InstalledModulesResponse> read_installed_modules(const Json& value)
{
    if (!value.is_object())
        return fail(fmt::format("invalid type: {}, expected struct InstalledModulesResponse", describe_json_kind(value)));
    auto it = value.find("modules");
    if (it == value.end())
        return fail("missing field `modules`");
    if (!it->is_array())
        return fail(fmt::format("invalid type: {}, expected a sequence", describe_json_kind(*it)));
    InstalledModulesResponse out;
    for (const auto& m : *it)
        out.modules.push_back(TRY(read_installed_module(m)));
    return out;
}

Result<RunResponse> read_run_response(const Json& value)
{
    if (!value.is_object())
        return fail(fmt::format("invalid type: {}, expected struct RunResponse", describe_json_kind(value)));
    RecordReader r(value, "RunResponse", { "outputs", "duration_ms", "module_id", "tool", "run_id" });
    RunResponse out;
    out.outputs = TRY(r.text("outputs"));
    out.duration_ms = TRY(r.i64("duration_ms"));
    out.module_id = TRY(r.text("module_id"));
    out.tool = TRY(r.text("tool"));
    out.run_id = TRY(r.i64("run_id"));
    return out;
}

std::vector<InstalledTool> module_tools(const InstalledModule& module)
{
    std::vector<InstalledTool> tools;
    if (!module.client_manifest.is_object())
        return tools;
    auto it = module.client_manifest.find("tools");
    if (it == module.client_manifest.end() || !it->is_array())
        return tools;
    for (const auto& el : *it)
        if (auto t = read_installed_tool(el))
            tools.push_back(std::move(*t));
    return tools;
}

std::string clean_outputs(std::string_view outputs)
{
    auto t = text::trim_white_space(outputs);
    if (!t.starts_with("```"))
        return std::string(t);
    auto rest = t.substr(3);
    if (auto nl = rest.find('\n'); nl != std::string_view::npos)
        rest = rest.substr(nl + 1);
    if (rest.size() >= 3 && rest.ends_with("```")) {
        rest.remove_suffix(3);
        if (text::is_blank(rest))
            return {};
        // Only the end is trimmed here: the fence's content keeps its leading blanks.
        auto trimmed = text::trim_white_space(rest);
        return std::string(rest.substr(0, static_cast<size_t>(trimmed.data() + trimmed.size() - rest.data())));
    }
    return std::string(t);
}

} // namespace qv::tui
