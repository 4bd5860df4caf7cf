#include "gateway_lifecycle/session_lines.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <fmt/format.h>

#include "core/utf8.h"
#include "gateway_lifecycle/socket_posix.h"

namespace qv::gateway_lifecycle {
namespace {

constexpr size_t READ_BUFFER = 8192;
constexpr std::string_view MARKER = "[QV-401] ";

class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) { }

    // One line with its "\n", or the rest at the end of the stream; empty at the end.
    Result<std::string> next()
    {
        std::string line;
        while (true) {
            if (m_pos == m_len) {
                ssize_t n = ::read(m_fd, m_buffer, sizeof m_buffer);
                if (n < 0) {
                    if (errno == EINTR)
                        continue;
                    return fail(net::errno_text(errno));
                }
                if (n == 0)
                    break;
                m_pos = 0;
                m_len = static_cast<size_t>(n);
            }
            auto* start = m_buffer + m_pos;
            auto* nl = static_cast<char*>(::memchr(start, '\n', m_len - m_pos));
            size_t take = nl ? static_cast<size_t>(nl - start) + 1 : m_len - m_pos;
            line.append(start, take);
            m_pos += take;
            if (nl)
                break;
        }
        if (!utf8::is_valid(line))
            return fail("stream did not contain valid UTF-8");
        return line;
    }

private:
    int m_fd;
    char m_buffer[READ_BUFFER];
    size_t m_pos = 0;
    size_t m_len = 0;
};

} // namespace

void read_lines(int fd, const PushChunk& push_chunk, std::string_view stream_name, const std::optional<MarkerCallback>& callback)
{
    LineReader reader(fd);
    while (true) {
        auto line = reader.next();
        if (!line) {
            push_chunk("system", fmt::format("[{} read error: {}]\n", stream_name, line.error().message));
            break;
        }
        if (line->empty()) {
            push_chunk("system", fmt::format("[{} closed]\n", stream_name));
            break;
        }
        std::string_view measured = *line;
        while (!measured.empty() && (measured.back() == '\r' || measured.back() == '\n'))
            measured.remove_suffix(1);
        if (stream_name == "stderr" && measured.size() > 8 && line->starts_with(MARKER)) {
            if (callback && *callback)
                (*callback)(std::string(measured.size() >= MARKER.size() ? measured.substr(MARKER.size()) : std::string_view()));
            continue;
        }
        push_chunk(stream_name, std::move(*line));
    }
    ::close(fd);
}

} // namespace qv::gateway_lifecycle
