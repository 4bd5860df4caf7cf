#include "tool_schemas/tool_schemas.h"

#include <initializer_list>
#include <optional>

#include "dispatch/command.h"
#include "tool_schemas/commands.h"
#include "dispatch/deps.h"

namespace qv::tools::schemas {
namespace {

struct Param {
    std::string_view name;
    std::string_view type;
    std::string_view description;
    std::optional<uint64_t> minimum {};
    std::optional<uint64_t> maximum {};
    std::optional<Json> items {};
};

Json schema(std::initializer_list<Param> params, std::initializer_list<std::string_view> required)
{
    Json properties = Json::object();
    for (const auto& p : params) {
        Json entry = { { "type", p.type }, { "description", p.description } };
        if (p.items)
            entry["items"] = *p.items;
        if (p.minimum)
            entry["minimum"] = *p.minimum;
        if (p.maximum)
            entry["maximum"] = *p.maximum;
        properties[std::string(p.name)] = std::move(entry);
    }
    Json req = Json::array();
    for (auto r : required)
        req.push_back(r);
    Json out = Json::object();
    out["type"] = "object";
    out["properties"] = std::move(properties);
    out["required"] = std::move(req);
    out["additionalProperties"] = false;
    return out;
}

constexpr std::string_view FILE_PATH_TEXT = "Absolute path to the file (Windows or WSL style).";

} // namespace

std::string_view tool_name(LocalToolName name)
{
    switch (name) {
    case LocalToolName::ReadFile: return "read_file";
    case LocalToolName::WriteFile: return "write_file";
    case LocalToolName::EditFile: return "edit_file";
    case LocalToolName::ListDir: return "list_dir";
    case LocalToolName::BashRun: return "bash_run";
    case LocalToolName::ApplyPatch: return "apply_patch";
    case LocalToolName::RememberFact: return "remember_fact";
    case LocalToolName::QvWebFetch: return "qv_web_fetch";
    }
    return "";
}

std::string_view member_name(LocalToolName name)
{
    switch (name) {
    case LocalToolName::ReadFile: return "ReadFile";
    case LocalToolName::WriteFile: return "WriteFile";
    case LocalToolName::EditFile: return "EditFile";
    case LocalToolName::ListDir: return "ListDir";
    case LocalToolName::BashRun: return "BashRun";
    case LocalToolName::ApplyPatch: return "ApplyPatch";
    case LocalToolName::RememberFact: return "RememberFact";
    case LocalToolName::QvWebFetch: return "QvWebFetch";
    }
    return "";
}

void to_json(Json& j, LocalToolName name) { j = member_name(name); }
void to_json(OrderedJson& j, LocalToolName name) { j = member_name(name); }

LocalTool read_file()
{
    return { LocalToolName::ReadFile,
             "Read the contents of a file. Path must be under Documents/, Desktop/, Downloads/, or the workspace root.",
             schema({ { "path", "string", FILE_PATH_TEXT },
                      { "max_bytes", "integer",
                        "Maximum bytes to return (default 1048576 = 1 MiB, hard cap 10 MiB). Refuse if file is larger.", 1,
                        10485760 } },
                    { "path" }) };
}

LocalTool list_dir()
{
    return { LocalToolName::ListDir,
             "List files and subdirectories in a directory. Path must be under Documents/, Desktop/, Downloads/, or the "
             "workspace root.",
             schema({ { "path", "string", "Absolute path to the directory (Windows or WSL style)." },
                      { "max_entries", "integer", "Maximum entries to return (default 500).", 1, 5000 } },
                    { "path" }) };
}

LocalTool write_file()
{
    return { LocalToolName::WriteFile,
             "Create or overwrite a file. Path must be under Documents/, Desktop/, Downloads/, or the workspace root. "
             "Writes are blocked for files larger than 10MB.",
             schema({ { "path", "string", FILE_PATH_TEXT }, { "content", "string", "The full file contents to write." } },
                    { "path", "content" }) };
}

LocalTool edit_file()
{
    return { LocalToolName::EditFile,
             "Edit a file by replacing an exact string. Prefer apply_patch for multi-line changes; use edit_file for "
             "single-shot find-and-replace.",
             schema({ { "path", "string", FILE_PATH_TEXT },
                      { "old_text", "string", "The exact substring to replace. Must appear exactly once in the file." },
                      { "new_text", "string", "The replacement string." } },
                    { "path", "old_text", "new_text" }) };
}

LocalTool apply_patch()
{
    return { LocalToolName::ApplyPatch,
             "Apply a structured patch to one or more files. Use this instead of edit_file when making multi-hunk changes "
             "or changes spanning multiple files. The patch format is unified-diff-like and the path must be under "
             "allowed directories.",
             schema({ { "patch", "string", "The patch text in QV's apply_patch format. See docs for the exact grammar." } },
                    { "patch" }) };
}

LocalTool bash_run()
{
    return { LocalToolName::BashRun,
             "Execute a shell command. The CWD is the workspace root by default; commands are sandboxed to Documents/, "
             "Desktop/, Downloads/, and the workspace root. Commands exceeding their timeout are terminated (the whole "
             "process tree is killed) and output beyond 5MB is truncated.",
             schema({ { "command", "string", "Shell command to execute. Prefer single-line, short-running commands." },
                      { "cwd", "string", "Working directory (default: workspace root). Must be under allowed paths." },
                      { "timeout_ms", "integer",
                        "Maximum wall time in ms (default 30000, max 60000). The command is terminated and its process "
                        "tree killed when the limit is hit.",
                        100, 60000 } },
                    { "command" }) };
}

LocalTool remember_fact()
{
    return { LocalToolName::RememberFact,
             "Store a fact about the user (preferences, context, recurring work) in QV's persistent memory.",
             schema({ { "fact", "string", "The fact to remember. Be concise and factual." },
                      { "tags", "array", "Optional tags for retrieval (e.g. ['car', 'oil-change', 'recurring']).",
                        std::nullopt, std::nullopt, Json { { "type", "string" } } } },
                    { "fact" }) };
}

LocalTool web_fetch()
{
    return { LocalToolName::QvWebFetch,
             "Fetch the contents of a URL and return it as text. HTTP/HTTPS only. Private, loopback, link-local, and "
             "cloud-metadata addresses are blocked unless the user approves the specific destination. Response bodies "
             "larger than 5MB are truncated. Binary content (non-text MIME types) is summarized as the first 1KB of bytes "
             "\u2014 use read_file on local files instead. Pair with web_search to follow links from a search result.",
             schema({ { "url", "string", "Absolute URL to fetch (must start with http:// or https://)." },
                      { "max_bytes", "integer", "Maximum bytes to return (default 65536, hard cap 5242880 = 5MB).", 1,
                        5242880 },
                      { "timeout_ms", "integer", "Wall-clock timeout in ms (default 15000, max 30000).", 100, 30000 } },
                    { "url" }) };
}

std::vector<LocalTool> all_local_tools()
{
    std::vector<LocalTool> out;
    out.reserve(8);
    out.push_back(read_file());
    out.push_back(list_dir());
    out.push_back(write_file());
    out.push_back(edit_file());
    out.push_back(apply_patch());
    out.push_back(bash_run());
    out.push_back(remember_fact());
    out.push_back(web_fetch());
    return out;
}

std::span<const LocalTool> all_local_tools_slice()
{
    static const std::vector<LocalTool> CACHE = all_local_tools();
    return CACHE;
}

Json local_tool_to_openai(const LocalTool& tool)
{
    Json function = Json::object();
    function["name"] = tool_name(tool.name);
    function["description"] = tool.description;
    function["parameters"] = tool.parameters;
    return Json { { "type", "function" }, { "function", std::move(function) } };
}

void register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    registry.add(LIST_TOOLS, [](dispatch::Call&) -> dispatch::ArmResult {
        OrderedJson out = OrderedJson::array();
        for (auto name : ALL_LOCAL_TOOL_NAMES)
            out.push_back(member_name(name));
        return out;
    });
}

} // namespace qv::tools::schemas
