#include "support.h"

#include <fstream>
#include <sstream>

#include "core/env.h"
#include "gateway_config/default_model.h"
#include "support/paths.h"

namespace qv::gwtest {

std::string read_text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const fs::path& p, std::string_view text)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

fs::path fixture(const std::string& name) { return qv::testing::source_root() / "tests" / "gateway_config" / "fixtures" / name; }

void expect_file_is_fixture(const fs::path& actual, const std::string& name)
{
    ASSERT_TRUE(fs::is_regular_file(actual)) << actual;
    auto got = read_text(actual);
    if (auto update = env::get("QV_UPDATE_FIXTURES"); update && *update == "1") {
        write_text(fixture(name), got);
        return;
    }
    ASSERT_TRUE(fs::is_regular_file(fixture(name))) << "missing expected file " << name;
    EXPECT_EQ(got, read_text(fixture(name))) << "differs from " << name;
    expect_canonical(actual);
}

void expect_canonical(const fs::path& p)
{
    auto text = read_text(p);
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed) << p << ": " << parsed.error().message;
    EXPECT_EQ(dump_sorted(*parsed), text) << p << " is not in the sorted two-space form";
}

void expect_all_canonical(const fs::path& dir)
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() && it->path().extension() == ".json")
            expect_canonical(it->path());
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<fs::path> files_starting(const fs::path& dir, const std::string& prefix)
{
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); it != fs::directory_iterator(); ++it)
        if (it->path().filename().string().starts_with(prefix))
            out.push_back(it->path());
    return out;
}

GatewayHome::GatewayHome()
{
    for (auto name : { "VORA_API_KEY", "VORA_API_URL", "VORA_BASE", "VORA_URL", "BRENMOOR_VORA_URL", "QV_USER_TIER" })
        env::unset(name);
    // 2026-01-02T03:04:05Z
    gateway_config::set_marker_clock_for_tests([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1767323045)); });
}

GatewayHome::~GatewayHome()
{
    gateway_config::set_marker_clock_for_tests(nullptr);
    env::unset("VORA_API_KEY");
    env::unset("VORA_API_URL");
}

Json GatewayHome::chat() const
{
    auto parsed = parse_json(read_text(chat_json()));
    EXPECT_TRUE(parsed) << "chat.json does not parse";
    return parsed ? *parsed : Json();
}

} // namespace qv::gwtest
