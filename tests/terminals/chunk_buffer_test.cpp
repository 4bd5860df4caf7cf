#include "terminals/chunk_buffer.h"

#include <algorithm>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qv::terminals {
namespace {

TEST(ChunkBuffer, KeepsTheNewest5000AndAnswersFromAnySeq)
{
    ChunkBuffer buffer;
    for (int i = 1; i <= 6000; ++i)
        buffer.push("stdout", std::to_string(i));
    auto all = buffer.since(0);
    ASSERT_EQ(all.size(), 5000u);
    EXPECT_EQ(all.front().seq, 1001u);
    EXPECT_EQ(all.front().data, "1001");
    EXPECT_EQ(all.back().seq, 6000u);
    EXPECT_TRUE(buffer.since(6000).empty());
    EXPECT_TRUE(buffer.since(99999).empty());
    auto tail = buffer.since(5998);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0].seq, 5999u);
    EXPECT_EQ(buffer.since(500).size(), 5000u); // below the oldest kept: everything kept
}

TEST(ChunkBuffer, LinesPushedTogetherAreNumberedAndDroppedOneByOne)
{
    ChunkBuffer buffer;
    std::vector<std::string> text;
    auto lines = [&](int n) {
        std::vector<std::string_view> out;
        for (int i = 0; i < n; ++i)
            out.push_back(text.emplace_back(std::to_string(text.size() + 1) + "\n"));
        return out;
    };
    text.reserve(6000);
    buffer.push_lines("stdout", lines(3000));
    buffer.push_lines("stderr", {});
    text.emplace_back("3001");
    buffer.push("system", "3001");
    buffer.push_lines("stderr", lines(2500));
    EXPECT_EQ(buffer.last_seq(), 5501u);
    // 501 of the first 3000 are gone; answers start anywhere, also inside a push.
    for (uint64_t since : { 0, 500, 501, 502, 2999, 3000, 3001, 3002, 5500, 5501, 9999 }) {
        auto got = buffer.since(since);
        uint64_t first = std::max<uint64_t>(since + 1, 502);
        ASSERT_EQ(got.size(), first > 5501 ? 0 : 5501 - first + 1) << since;
        for (size_t i = 0; i < got.size(); ++i) {
            uint64_t seq = first + i;
            ASSERT_EQ(got[i].seq, seq);
            ASSERT_EQ(got[i].data, text[seq - 1]);
            ASSERT_EQ(got[i].stream, seq <= 3000 ? "stdout" : seq == 3001 ? "system" : "stderr");
        }
    }
}

TEST(ChunkBuffer, ConcurrentPushesKeepSeqAndOrderTogether)
{
    ChunkBuffer buffer;
    auto push = [&](const char* stream) {
        for (int i = 0; i < 2000; ++i)
            buffer.push(stream, "x");
    };
    std::thread a(push, "stdout"), b(push, "stderr");
    a.join();
    b.join();
    auto all = buffer.since(0);
    ASSERT_EQ(all.size(), 4000u);
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i].seq, i + 1);
}

} // namespace
} // namespace qv::terminals
