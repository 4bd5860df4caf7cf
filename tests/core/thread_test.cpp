#include "core/thread.h"

#include <gtest/gtest.h>
#include <thread>

TEST(ThreadName, FitsLinuxLimit)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        { "short", "short" },
        { "exactly15chars!", "exactly15chars!" },
        { "qv-didideza-open-window", "qv-didideza-ope" },
        // "é" is two bytes; a cut inside it backs off to the boundary.
        { "abcdefghijklmn\xc3\xa9xyz", "abcdefghijklmn" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(qv::thread_name_for_os(c.in), c.out) << c.in;
}

TEST(ThreadName, SetsTheRunningThreadsName)
{
    std::string seen;
    std::thread t([&] {
        qv::set_current_thread_name("qv-didideza-open-window");
        seen = qv::current_thread_name();
    });
    t.join();
    EXPECT_EQ(seen, "qv-didideza-ope");
}
