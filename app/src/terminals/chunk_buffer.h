#pragma once
// The numbered output of one session: the newest chunks in sequence order, bounded by count.
// Terminal sessions and workflow runs both keep their output in one.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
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
    // Appends `lines` as consecutive chunks of one stream in one step.
    void push_lines(std::string_view stream, std::span<const std::string_view> lines);
    // Every kept chunk above `since`, in order.
    std::vector<OutputChunk> since(uint64_t since) const;
    // Runs `fn` in the same step as taking the chunks above `after` (a reader that must see
    // another value together with them).
    template<typename Fn>
    std::vector<OutputChunk> since_with(uint64_t after, Fn&& fn) const
    {
        Snapshot taken;
        {
            std::lock_guard lock(m_mutex);
            taken = snapshot(after);
            fn();
        }
        return materialise(taken);
    }
    uint64_t last_seq() const;

private:
    // The chunks of one push: one text, cut at `ends`. Never changed once stored, so a poll
    // holds on to it and copies its chunks out after the lock is released.
    struct Block {
        uint64_t first_seq = 0;
        std::string stream;
        std::string text;
        std::vector<size_t> ends;
    };
    struct Part {
        std::shared_ptr<const Block> block;
        size_t from = 0;
    };
    struct Snapshot {
        std::vector<Part> parts;
        size_t count = 0;
    };
    // Appends `block`; the blocks it pushes out go to `gone`, to be freed after the lock.
    void add(std::shared_ptr<Block> block, std::vector<std::shared_ptr<const Block>>& gone);
    Snapshot snapshot(uint64_t since) const;
    static std::vector<OutputChunk> materialise(const Snapshot& taken);

    mutable std::mutex m_mutex;
    uint64_t m_counter = 0;
    std::deque<std::shared_ptr<const Block>> m_blocks;
    size_t m_front_dropped = 0; // chunks of the oldest block that are gone already
    size_t m_kept = 0;
};

} // namespace qv::terminals
