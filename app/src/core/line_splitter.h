#pragma once
// A child's output stream as lines, and the byte cap that bounds how much of a stream is kept.
// Both are fed raw chunks as they come from a pipe, so a line or a character may be split
// across reads.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv::proc {

// Lets through the first `limit` bytes of a stream and drops the rest, remembering that it did.
class ByteCap {
public:
    explicit ByteCap(std::optional<size_t> limit = {}) : m_limit(limit) {}

    // The part of `data` still within the limit.
    std::string_view admit(std::string_view data);
    bool truncated() const { return m_truncated; }

private:
    std::optional<size_t> m_limit;
    size_t m_seen = 0;
    bool m_truncated = false;
};

// Splits on '\n' (a '\r' before it stays in the line) and hands over each line without its
// newline, as lossy UTF-8. A line longer than `max_line` bytes goes out in pieces of that size
// and a last one of the rest, however the reads split it. finish() hands over a last line that
// had no newline.
class LineSplitter {
public:
    static constexpr size_t MAX_LINE = 1 << 20;

    explicit LineSplitter(std::function<void(std::string)> on_line, size_t max_line = MAX_LINE);

    void feed(std::string_view data);
    void finish();

private:
    void emit(std::string_view line);

    std::function<void(std::string)> m_on_line;
    size_t m_max_line;
    std::string m_pending;
};

} // namespace qv::proc
