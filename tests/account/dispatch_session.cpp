#include "dispatch_session.h"

#include <stdexcept>

#include "core/env.h"
#include "support/paths.h"

namespace qv::account_tests {

std::vector<std::string> scrubbed_variables()
{
    std::vector<std::string> out = { "VORA_API_KEY", "VORA_BASE", "VORA_URL", "BRENMOOR_VORA_URL", "QV_USER_TIER", "VORA_API_URL" };
    for (const char* p : { "OPENAI", "ANTHROPIC", "OLLAMA", "MISTRAL", "COHERE", "OPENROUTER", "GROQ", "TOGETHER", "XAI", "GOOGLE", "VOYAGE",
                           "DEEPGRAM", "ELEVENLABS" }) {
        out.push_back(fmt::format("{}_API_KEY", p));
        out.push_back(fmt::format("{}_API_KEY_BASE_URL", p));
    }
    return out;
}

DispatchSession::DispatchSession(const std::filesystem::path& home, std::string cloud_url, std::map<std::string, std::string> extra_env,
                                 std::vector<std::string> args)
{
    std::map<std::string, std::string> overrides = {
        { "HOME", home.string() },
        { "XDG_DATA_HOME", (home / ".local/share").string() },
        { "VORA_API_URL", cloud_url },
        { "VORA_BASE", cloud_url },
    };
    for (auto& [k, v] : extra_env)
        overrides[k] = v;
    std::vector<std::string> removed;
    for (auto& name : scrubbed_variables())
        if (!overrides.contains(name))
            removed.push_back(name);

    proc::SpawnOptions opts;
    opts.program = qv::testing::program("qv-dispatch").string();
    opts.args = std::move(args);
    opts.env = env::child_environment(overrides, removed);
    opts.cwd = home;
    opts.stdin_mode = proc::Stdio::Pipe;
    opts.on_line = [this](proc::Stream stream, std::string line) {
        std::lock_guard g(m_mutex);
        if (stream == proc::Stream::Stdout)
            m_out.push_back(std::move(line));
        else
            m_err.push_back(std::move(line));
        m_cv.notify_all();
    };
    opts.on_exit = [this](proc::ExitStatus) {
        std::lock_guard g(m_mutex);
        m_finished = true;
        m_cv.notify_all();
    };
    auto child = proc::spawn(std::move(opts));
    if (!child)
        throw std::runtime_error("qv-dispatch did not start: " + child.error().message);
    m_child = std::move(*child);
}

DispatchSession::~DispatchSession()
{
    if (m_child) {
        finish();
    }
}

OrderedJson DispatchSession::call(const std::string& command, Json args)
{
    Json request = { { "cmd", command }, { "args", std::move(args) } };
    return call_raw(dump_compact(request));
}

OrderedJson DispatchSession::call_raw(const std::string& line_out)
{
    if (!m_child->write_stdin(line_out + "\n"))
        return OrderedJson { { "err", "driver stdin closed" } };
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return !m_out.empty() || m_finished; }) || m_out.empty())
        return OrderedJson { { "err", "no answer from qv-dispatch" } };
    auto line = std::move(m_out.front());
    m_out.pop_front();
    auto parsed = parse_ordered_json(line);
    return parsed ? *parsed : OrderedJson { { "err", "unparsable answer: " + line } };
}

void DispatchSession::finish()
{
    m_child->close_stdin();
    (void)m_child->wait_for(std::chrono::seconds(30));
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_finished; });
}

std::vector<std::string> DispatchSession::stderr_lines() const
{
    std::lock_guard g(m_mutex);
    return m_err;
}

bool DispatchSession::stderr_has(std::string_view text) const
{
    // Standard error is read on its own thread and may trail the answer a little.
    auto found = [&] {
        for (const auto& l : m_err)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    };
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(3), found);
}

} // namespace qv::account_tests
