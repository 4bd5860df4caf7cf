#include "core/line_splitter.h"

#include <algorithm>

#include "core/utf8.h"

namespace qv::proc {

std::string_view ByteCap::admit(std::string_view data)
{
    if (!m_limit)
        return data;
    size_t room = *m_limit > m_seen ? *m_limit - m_seen : 0;
    size_t take = std::min(room, data.size());
    m_seen += take;
    if (data.size() > take)
        m_truncated = true;
    return data.substr(0, take);
}

LineSplitter::LineSplitter(std::function<void(std::string)> on_line, size_t max_line)
    : m_on_line(std::move(on_line)), m_max_line(std::max<size_t>(max_line, 1))
{
}

void LineSplitter::feed(std::string_view data)
{
    while (!data.empty()) {
        auto nl = data.find('\n');
        m_pending.append(data.substr(0, nl));
        // Only what is known to be more than a whole piece goes out early, so the pieces do
        // not depend on where the reads happened to split the stream.
        while (m_pending.size() > m_max_line) {
            emit(std::string_view(m_pending).substr(0, m_max_line));
            m_pending.erase(0, m_max_line);
        }
        if (nl == std::string_view::npos)
            return;
        emit(m_pending);
        m_pending.clear();
        data.remove_prefix(nl + 1);
    }
}

void LineSplitter::finish()
{
    if (!m_pending.empty())
        emit(m_pending);
    m_pending.clear();
}

void LineSplitter::emit(std::string_view line) { m_on_line(utf8::lossy(line)); }

} // namespace qv::proc
