#pragma once
// The numbered output of one session: the newest chunks in sequence order, bounded by count.
// Terminal sessions and workflow runs both keep their output in one.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"

namespace qv::terminals {

struct OutputChunk {
    uint64_t seq = 0;
    std::string stream;
    std::string data;
};
QV_RECORD(OutputChunk, seq, stream, data)

class ChunkBuffer {
public:
    static constexpr size_t MAX_CHUNKS = 5000;

    // Numbers and appends in one step, so that sequence and buffer order never disagree when
    // several threads push; the oldest chunk goes once there are more than MAX_CHUNKS.
    OutputChunk push(std::string stream, std::string data);
    // Every kept chunk above `since`, in order.
    std::vector<OutputChunk> since(uint64_t since) const;
    // Runs `fn` with the chunks above `since` while the buffer is held (a reader that must see
    // another value in the same step as the chunks).
    template<typename Fn>
    std::vector<OutputChunk> since_with(uint64_t after, Fn&& fn) const
    {
        std::lock_guard lock(m_mutex);
        auto out = copy_since(after);
        fn();
        return out;
    }
    uint64_t last_seq() const;

private:
    std::vector<OutputChunk> copy_since(uint64_t since) const;
    mutable std::mutex m_mutex;
    uint64_t m_counter = 0;
    std::deque<OutputChunk> m_chunks;
};

} // namespace qv::terminals
