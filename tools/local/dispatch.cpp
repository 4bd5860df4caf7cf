#include "local/dispatch.h"

#include "local/bash_run.h"
#include "local/file_tools.h"
#include "local/patch.h"
#include "local/web_fetch_sidecar.h"

namespace tools::local {

ToolResult dispatch(LocalToolName tool, const qv::Json& params)
{
    switch (tool) {
    case LocalToolName::ReadFile: return read_file(params);
    case LocalToolName::WriteFile: return write_file(params);
    case LocalToolName::EditFile: return edit_file(params);
    case LocalToolName::ListDir: return list_dir(params);
    case LocalToolName::BashRun: return bash_run(params);
    case LocalToolName::ApplyPatch: return apply_patch(params);
    case LocalToolName::RememberFact: return remember_fact(params);
    case LocalToolName::QvWebFetch: return web_fetch_in_sidecar(params);
    }
    return qv::fail("unknown tool");
}

} // namespace tools::local
