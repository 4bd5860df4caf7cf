// The local tool definitions as the gateway configuration receives them.

#include "support.h"
#include "tool_schemas/tool_schemas.h"

namespace qv::gwtest {
namespace {

using namespace qv::tools::schemas;

TEST(ToolSchemas, DefinitionsAreExactAndInCatalogueOrder)
{
    Json defs = Json::array();
    for (const auto& tool : all_local_tools_slice())
        defs.push_back(local_tool_to_openai(tool));
    qv::testing::TempDir dir;
    write_text(dir / "tools.json", dump_sorted(defs));
    expect_file_is_fixture(dir / "tools.json", "tools.json");

    std::vector<std::string> names;
    for (const auto& d : defs)
        names.push_back(d["function"]["name"]);
    EXPECT_EQ(names, (std::vector<std::string> { "read_file", "list_dir", "write_file", "edit_file", "apply_patch", "bash_run",
                                                 "remember_fact", "qv_web_fetch" }));
    // Sorted output: "additionalProperties" first, "type" last; "required" keeps its order.
    auto text = dump_sorted(read_file().parameters);
    EXPECT_LT(text.find("additionalProperties"), text.find("\"type\""));
    EXPECT_LT(text.find("max_bytes"), text.find("\"path\""));
    EXPECT_EQ(edit_file().parameters["required"], Json::array({ "path", "old_text", "new_text" }));
}

TEST(ToolSchemas, ListsAreIndependentAndTheSharedOneIsStable)
{
    auto a = all_local_tools();
    auto b = all_local_tools();
    a[0].parameters["changed"] = true;
    EXPECT_FALSE(b[0].parameters.contains("changed"));
    EXPECT_FALSE(all_local_tools_slice()[0].parameters.contains("changed"));
    EXPECT_EQ(all_local_tools_slice().data(), all_local_tools_slice().data());
    EXPECT_EQ(Json(LocalToolName::QvWebFetch), "QvWebFetch");
    EXPECT_EQ(tool_name(web_fetch().name), "qv_web_fetch");
}

} // namespace
} // namespace qv::gwtest
