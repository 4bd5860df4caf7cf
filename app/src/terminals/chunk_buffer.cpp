#include "terminals/chunk_buffer.h"

#include <algorithm>

namespace qv::terminals {

OutputChunk ChunkBuffer::push(std::string stream, std::string data)
{
    std::lock_guard lock(m_mutex);
    OutputChunk chunk { ++m_counter, std::move(stream), std::move(data) };
    m_chunks.push_back(chunk);
    while (m_chunks.size() > MAX_CHUNKS)
        m_chunks.pop_front();
    return chunk;
}

std::vector<OutputChunk> ChunkBuffer::copy_since(uint64_t since) const
{
    // Sequence numbers rise by one along the buffer, so the first one to copy is found by
    // arithmetic rather than a scan.
    std::vector<OutputChunk> out;
    if (m_chunks.empty() || since >= m_chunks.back().seq)
        return out;
    uint64_t first = m_chunks.front().seq;
    size_t skip = since < first ? 0 : static_cast<size_t>(since - first + 1);
    out.assign(m_chunks.begin() + static_cast<std::ptrdiff_t>(skip), m_chunks.end());
    return out;
}

std::vector<OutputChunk> ChunkBuffer::since(uint64_t since) const
{
    std::lock_guard lock(m_mutex);
    return copy_since(since);
}

uint64_t ChunkBuffer::last_seq() const
{
    std::lock_guard lock(m_mutex);
    return m_counter;
}

} // namespace qv::terminals
