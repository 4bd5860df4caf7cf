#include "commands/table_order.h"

#include <gtest/gtest.h>

using qv::commands::table_order;

// The listed names keep the list's order; a declared name the list does not hold follows them,
// in declaration order.
TEST(TableOrder, ListedNamesFirstThenTheOthersAsDeclared)
{
    constexpr std::array<std::string_view, 2> listed { "b", "a" };
    constexpr std::array<std::string_view, 4> declared { "a", "c", "b", "d" };
    static_assert(table_order(listed, declared) == std::array<size_t, 4> { 2, 0, 1, 3 });

    constexpr std::array<std::string_view, 0> none {};
    EXPECT_EQ(table_order(none, declared), (std::array<size_t, 4> { 0, 1, 2, 3 }));
    EXPECT_EQ(table_order(listed, std::array<std::string_view, 2> { "a", "b" }), (std::array<size_t, 2> { 1, 0 }));
}
