#include "support.h"

#include <fstream>
#include <sstream>

#include <mutex>
#include <set>

#include "core/env.h"
#include "gateway_config/config_file.h"
#include "gateway_config/default_model.h"
#include "support/paths.h"

namespace qv::gwtest {
namespace {

// What the tests wrote themselves: such files may be in any form.
std::mutex g_placed_mutex;
std::set<std::string> g_placed;

void note_placed(std::string_view text)
{
    std::lock_guard g(g_placed_mutex);
    g_placed.emplace(text);
}

bool was_placed(const std::string& text)
{
    std::lock_guard g(g_placed_mutex);
    return g_placed.contains(text);
}

} // namespace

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
    note_placed(text);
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
    gateway_config::detail::set_write_observer_for_tests(
        [written = m_written](const fs::path& path, std::string_view bytes) { written->push_back({ path, std::string(bytes) }); });
}

void GatewayHome::TearDown()
{
    gateway_config::detail::set_write_observer_for_tests(nullptr);
    for (const auto& w : *m_written) {
        auto parsed = parse_json(w.bytes);
        ASSERT_TRUE(parsed) << w.path << " was written as text that does not parse";
        EXPECT_EQ(dump_sorted(*parsed), w.bytes) << w.path << " was written in another form than sorted two-space JSON";
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(state_dir(), ec); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file())
            continue;
        auto name = it->path().filename().string();
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << "temporary file left behind: " << it->path();
        if (it->path().extension() != ".json")
            continue;
        auto text = read_text(it->path());
        if (!was_placed(text))
            expect_canonical(it->path());
    }
}

GatewayHome::~GatewayHome()
{
    gateway_config::detail::set_write_observer_for_tests(nullptr);
    env::unset("VORA_API_KEY");
    env::unset("VORA_API_URL");
}

std::vector<Json> GatewayHome::chat_writes() const
{
    std::vector<Json> out;
    for (const auto& w : *m_written)
        if (w.path == chat_json())
            out.push_back(parse_json(w.bytes).value_or(Json()));
    return out;
}

Json GatewayHome::chat() const
{
    auto parsed = parse_json(read_text(chat_json()));
    EXPECT_TRUE(parsed) << "chat.json does not parse";
    return parsed ? *parsed : Json();
}

} // namespace qv::gwtest
