/*
 * Checks the cursor store and the user id taken from a token, each against literal text. The
 * fixture points the store at a temporary directory and collects its console lines, so a test sees
 * both the file left behind and what was reported. The load cases write a file by hand and read it
 * back; the save cases run in sequence on one file, each relying on the state the previous call
 * left.
 */
#include "workspace_sync/workspace_cursor.h"

#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/base64.h"
#include "support/temp_home.h"

namespace qv::workspace_cursor {
namespace {

namespace stdfs = std::filesystem;

std::string jwt(std::string_view claims) { return "eyJhbGciOiJIUzI1NiJ9." + base64::encode_url(claims) + ".sig"; }

class Cursor : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::vector<std::string> lines;
    Console console = [this](std::string_view l) { lines.emplace_back(l); };
    stdfs::path file() { return cursor_path(dir.path()); }
    // The file sits in a subdirectory that a fresh temporary directory lacks, so the parent is
    // created first. Earlier content is replaced.
    void put(std::string_view text)
    {
        stdfs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
};

TEST_F(Cursor, LoadCases)
{
    EXPECT_FALSE(load_cursor(dir.path(), "u", console));
    EXPECT_TRUE(lines.empty());
    put("not json");
    EXPECT_FALSE(load_cursor(dir.path(), "u", console));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[workspace-cursor] cursor file unreadable (")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("); starting fresh"));
    EXPECT_FALSE(stdfs::exists(file()));

    struct Case {
        std::string text;
        std::optional<int64_t> u;
        bool bad = false;
    };
    // A bare array is read by position: in [1,{"u":7}] the 1 is the version and the object holds
    // the cursors. Negative ids and unknown keys pass; a repeated key, a string id or a negative
    // version makes the file bad.
    const Case cases[] = {
        { "{}", std::nullopt },
        { R"({"cursors":{"u":-3},"version":9,"x":1})", -3 },
        { R"([1,{"u":7}])", 7 },
        { R"([1])", std::nullopt },
        { R"({"version":1,"version":1,"cursors":{}})", std::nullopt, true },
        { R"({"cursors":{"u":"7"}})", std::nullopt, true },
        { R"({"version":-1})", std::nullopt, true },
        { R"([1,{},3])", std::nullopt, true },
    };
    for (const auto& c : cases) {
        lines.clear();
        put(c.text);
        EXPECT_EQ(load_cursor(dir.path(), "u", console), c.u) << c.text;
        EXPECT_EQ(lines.size(), c.bad ? 1u : 0u) << c.text;
        // A bad file is removed on load, so the next load finds none and reports nothing.
        EXPECT_EQ(stdfs::exists(file()), !c.bad) << c.text;
    }
}

TEST_F(Cursor, SaveMovesOnlyForwardAndKeepsOthers)
{
    save_cursor(dir.path(), "", 5, console);
    EXPECT_FALSE(stdfs::exists(dir.path() / "workspace"));
    // Id 0 creates the directory but no file, as it is no step forward from a missing cursor.
    save_cursor(dir.path(), "u1", 0, console);
    EXPECT_TRUE(stdfs::exists(dir.path() / "workspace"));
    EXPECT_FALSE(stdfs::exists(file()));
    save_cursor(dir.path(), "u1", 12, console);
    save_cursor(dir.path(), "u1", 10, console);
    save_cursor(dir.path(), "a\"b", 3, console);
    EXPECT_EQ(fs::read_file(file()).value(), "{\n  \"version\": 1,\n  \"cursors\": {\n    \"a\\\"b\": 3,\n    \"u1\": 12\n  }\n}");
    EXPECT_EQ(write_cursor_file({}), "{\n  \"version\": 1,\n  \"cursors\": {}\n}");
    put("{}");
    save_cursor(dir.path(), "u1", 5, console);
    EXPECT_EQ(load_cursor(dir.path(), "u1"), 5);
    EXPECT_TRUE(lines.empty());
}

TEST(CursorUser, FromToken)
{
    struct Case {
        std::string token;
        std::string user;
    };
    // An empty or unusable claim gives way to the next one: a fraction in sub and a boolean in
    // user_id leave uid.
    const Case cases[] = {
        { jwt(R"({"sub":"","user_id":42})"), "42" },
        { jwt(R"({"uid":"u1","sub":"s1"})"), "s1" },
        { jwt(R"({"user_id":-7})"), "-7" },
        { jwt(R"({"sub":1.5,"user_id":true,"uid":"x"})"), "x" },
        { jwt(R"({"sub":18446744073709551615})"), "" },
        { "onlyonepart", "" },
        { "a.eyJzdWIiOiJ1In0+.c", "" },
        { "a.eyJzdWIiOiJ1In0=garbage.c", "u" },
        { "a." + base64::encode_url("[1]"), "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(user_id_from_jwt(c.token), c.user) << c.token;
}

} // namespace
} // namespace qv::workspace_cursor
