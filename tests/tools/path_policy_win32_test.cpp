#include <gtest/gtest.h>

#include "exec/path_policy_win32.h"

using namespace tools::exec::windows;

namespace {

TEST(WindowsBuild, Roots)
{
    auto roots = allowed_roots(std::string("C:\\Users\\me"), std::nullopt);
    ASSERT_EQ(roots.size(), 7u);
    EXPECT_EQ(roots[0], "C:\\Users\\me\\Documents");
    EXPECT_EQ(roots[1], "C:\\Users\\me/Documents");
    EXPECT_EQ(roots[5], "C:\\Users\\me/Downloads");
    EXPECT_EQ(roots[6], "C:\\Users\\me\\AppData\\Local\\quorvane\\workspace");
    EXPECT_EQ(allowed_roots(std::string("C:\\Users\\me"), std::string("D:\\Local"))[6], "D:\\Local\\quorvane\\workspace");
    EXPECT_EQ(allowed_roots(std::nullopt, std::nullopt)[0], "/\\Documents");
}

TEST(WindowsBuild, NormalizeUserPath)
{
    const std::string hint = ". Use the full path like C:\\Users\\you\\Documents\\file.txt";
    struct Case {
        std::string in, out;
    } cases[] = {
        { "/mnt/c/Users/me/a.txt", "C:\\Users\\me\\a.txt" },
        { "/mnt/d/", "D:\\" },
        { " C:/Users/me ", "C:/Users/me" },
        { "C:\\Users\\me\\Documents\\x.txt", "C:\\Users\\me\\Documents\\x.txt" },
        { "\\\\server\\share\\x", "\\\\server\\share\\x" },
        { "\\\\?\\C:\\x", "\\\\?\\C:\\x" },
        { "  ", "ERR path is empty" },
        { "/home/me/notes.txt", "ERR path must be absolute (got \"/home/me/notes.txt\")" + hint },
        { "\\Users\\me", "ERR path must be absolute (got \"\\\\Users\\\\me\")" + hint },
        { "C:Users", "ERR path must be absolute (got \"C:Users\")" + hint },
    };
    for (const auto& c : cases) {
        auto r = normalize_user_path(c.in);
        EXPECT_EQ(r ? *r : "ERR " + r.error().message, c.out) << c.in;
    }
    EXPECT_EQ(strip_verbatim("\\\\?\\C:\\Users"), "C:\\Users");
    EXPECT_EQ(strip_verbatim("C:\\Users"), "C:\\Users");
    auto roots = allowed_roots(std::string("C:\\Users\\me"), std::nullopt);
    for (std::string t : { "\\\\?\\C:\\Users\\me\\Documents\\x.txt", "C:/Users/me/Documents/x.txt", "C:\\Users\\me\\Documents" })
        EXPECT_TRUE(under_root(t, roots[0]) && under_root(t, roots[1])) << t;
    EXPECT_FALSE(under_root("C:\\Users\\me\\Documents2\\x", roots[0]));
    EXPECT_FALSE(under_root("C:\\Users\\me\\.ssh\\id", roots[1]));
}

TEST(WindowsBuild, CommandLines)
{
    struct Case {
        std::string arg, quoted;
    } cases[] = {
        { "plain", "plain" },
        { "", "\"\"" },
        { "a b", "\"a b\"" },
        { "dir \"C:\\Program Files\"", "\"dir \\\"C:\\Program Files\\\"\"" },
        { "say\"hi", "say\\\"hi" },
        { "C:\\dir with space\\", "\"C:\\dir with space\\\\\"" },
        { "a\\\\\"b", "a\\\\\\\\\\\"b" },
        { "C:\\x\\", "C:\\x\\" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_argument(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(command_line(shell_argv("dir \"C:\\Program Files\"")), "cmd /C \"dir \\\"C:\\Program Files\\\"\"");
    EXPECT_EQ(command_line(taskkill_argv(4242)), "taskkill /F /T /PID 4242");
    EXPECT_EQ(exit_code(3), 3);
    EXPECT_EQ(exit_code(0xC0000005u), -1073741819);
}

} // namespace
