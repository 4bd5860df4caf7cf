#include "terminals/chunk_buffer.h"

#include <algorithm>

namespace qv::terminals {

void ChunkBuffer::add(std::shared_ptr<Block> block, std::vector<std::shared_ptr<const Block>>& gone)
{
    size_t n = block->ends.size();
    if (n == 0)
        return;
    block->first_seq = m_counter + 1;
    m_counter += n;
    m_blocks.push_back(std::move(block));
    m_kept += n;
    while (m_kept > MAX_CHUNKS) {
        size_t in_front = m_blocks.front()->ends.size() - m_front_dropped;
        size_t drop = std::min(m_kept - MAX_CHUNKS, in_front);
        m_front_dropped += drop;
        m_kept -= drop;
        if (drop == in_front) {
            gone.push_back(std::move(m_blocks.front()));
            m_blocks.pop_front();
            m_front_dropped = 0;
        }
    }
}

OutputChunk ChunkBuffer::push(std::string stream, std::string data)
{
    auto block = std::make_shared<Block>();
    block->stream = std::move(stream);
    block->text = std::move(data);
    block->ends.push_back(block->text.size());
    const Block& b = *block;
    std::vector<std::shared_ptr<const Block>> gone;
    std::lock_guard lock(m_mutex);
    add(std::move(block), gone);
    return OutputChunk { b.first_seq, b.stream, b.text };
}

void ChunkBuffer::push_lines(std::string_view stream, std::span<const std::string_view> lines)
{
    if (lines.empty())
        return;
    // One allocation for the whole read rather than one per line.
    auto block = std::make_shared<Block>();
    block->stream = stream;
    size_t total = 0;
    for (std::string_view line : lines)
        total += line.size();
    block->text.reserve(total);
    block->ends.reserve(lines.size());
    for (std::string_view line : lines) {
        block->text.append(line);
        block->ends.push_back(block->text.size());
    }
    std::vector<std::shared_ptr<const Block>> gone;
    std::lock_guard lock(m_mutex);
    add(std::move(block), gone);
}

ChunkBuffer::Snapshot ChunkBuffer::snapshot(uint64_t since) const
{
    Snapshot out;
    if (m_kept == 0 || since >= m_counter)
        return out;
    // Blocks are in sequence order: the one holding since + 1 is found by halving.
    auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), since,
                               [](uint64_t s, const auto& b) { return s < b->first_seq; });
    if (it != m_blocks.begin())
        --it;
    for (; it != m_blocks.end(); ++it) {
        const Block& b = **it;
        size_t from = it == m_blocks.begin() ? m_front_dropped : 0;
        if (since >= b.first_seq)
            from = std::max(from, static_cast<size_t>(since - b.first_seq + 1));
        if (from >= b.ends.size())
            continue;
        out.count += b.ends.size() - from;
        out.parts.push_back({ *it, from });
    }
    return out;
}

std::vector<OutputChunk> ChunkBuffer::materialise(const Snapshot& taken)
{
    std::vector<OutputChunk> out;
    out.reserve(taken.count);
    for (const auto& [block, from] : taken.parts) {
        std::string_view text = block->text;
        for (size_t i = from; i < block->ends.size(); ++i) {
            size_t start = i == 0 ? 0 : block->ends[i - 1];
            OutputChunk& c = out.emplace_back();
            c.seq = block->first_seq + i;
            c.stream = block->stream;
            c.data.assign(text.substr(start, block->ends[i] - start));
        }
    }
    return out;
}

std::vector<OutputChunk> ChunkBuffer::since(uint64_t since) const
{
    Snapshot taken;
    {
        std::lock_guard lock(m_mutex);
        taken = snapshot(since);
    }
    return materialise(taken);
}

uint64_t ChunkBuffer::last_seq() const
{
    std::lock_guard lock(m_mutex);
    return m_counter;
}

} // namespace qv::terminals
