#include "modules.h"

#include <fmt/format.h>

#include "core/args.h"
#include "core/text.h"

namespace qv::tui {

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

namespace {

template<typename T>
Result<T> read_object(const Json& value)
{
    if (!value.is_object())
        return fail(fmt::format("invalid type: {}, expected struct {}", describe_json_kind(value), record::name_of<T>()));
    return read_record<T>(value);
}

} // namespace

Result<InstalledModulesResponse> read_installed_modules(const Json& value) { return read_object<InstalledModulesResponse>(value); }

Result<RunResponse> read_run_response(const Json& value) { return read_object<RunResponse>(value); }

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
