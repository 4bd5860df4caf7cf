#include "terminals/chunk_buffer.h"

#include <thread>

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
