// The Windows forms of the core's environment and text: variable names in any case, and wide
// texts that round-trip through UTF-8 even where they are not valid Unicode.
#include <algorithm>

#include <gtest/gtest.h>

#include "core/env.h"
#include "core/utf8.h"
#include "core/wide_win32.h"

namespace {

TEST(WindowsEnvironment, NamesAreOneVariableInAnyCase)
{
    qv::env::set("Qv_Case_Test", "1");
    EXPECT_EQ(qv::env::get("QV_CASE_TEST"), "1");
    auto child = qv::env::child_environment({ { "QV_CASE_TEST", "2" } });
    auto named = std::count_if(child.begin(), child.end(), [](const std::string& e) {
        return e.size() > 13 && std::equal(e.begin(), e.begin() + 13, "QV_CASE_TEST=", [](char a, char b) {
                   return std::toupper(static_cast<unsigned char>(a)) == b;
               });
    });
    EXPECT_EQ(named, 1);
    EXPECT_NE(std::find(child.begin(), child.end(), "QV_CASE_TEST=2"), child.end());
    qv::env::unset("qv_case_test");
    EXPECT_EQ(qv::env::get("Qv_Case_Test"), std::nullopt);
    // The path variable as Windows spells it is the one the code asks for.
    EXPECT_EQ(qv::env::get("Path"), qv::env::get("PATH"));
    EXPECT_TRUE(qv::env::get("PATH"));
}

TEST(WindowsText, WideTextRoundTripsAndLoneSurrogatesAreNotValidUtf8)
{
    std::wstring good = L"caf\u00e9 \U0001F600";
    EXPECT_EQ(qv::win32::narrow(good), "caf\xc3\xa9 \xf0\x9f\x98\x80");
    EXPECT_EQ(qv::win32::widen(qv::win32::narrow(good)), good);
    std::wstring lone = L"a";
    lone.push_back(static_cast<wchar_t>(0xD800));
    lone += L"b";
    auto text = qv::win32::narrow(lone);
    EXPECT_FALSE(qv::utf8::is_valid(text));
    EXPECT_EQ(qv::win32::widen(text), lone);
    EXPECT_EQ(qv::win32::widen("x\xff"), L"x\uFFFD");
}

} // namespace
