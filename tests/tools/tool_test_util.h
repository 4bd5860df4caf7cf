#pragma once
// Shared bits of the tool tests: call a tool on JSON text, read and write small files.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json.h"
#include "local/tool_result.h"

namespace tools::testing {

// "OK <text>" or "ERR <text>", so a table can hold either.
template<typename Fn>
std::string call(Fn fn, const qv::Json& params)
{
    local::ToolResult r = fn(params);
    return r ? "OK " + *r : "ERR " + r.error().message;
}

inline void put(const std::filesystem::path& p, const std::string& content)
{
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline std::string get(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string q(const std::filesystem::path& p)
{
    return "\"" + p.string() + "\"";
}

} // namespace tools::testing
