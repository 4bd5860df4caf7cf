#pragma once
// Small peers for the gateway lifecycle tests: a raw TCP server on a port-0 loopback socket
// that answers each request with a scripted reply (or holds it), and a clock whose sleeps
// only move its own time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/log.h"
#include "gateway_lifecycle/settings.h"

namespace qv::testing {

class RawServer {
public:
    // The request text (up to its blank line) -> the raw reply; nothing holds the connection
    // open without answering until the server stops.
    using Handler = std::function<std::optional<std::string>(const std::string& request)>;

    explicit RawServer(Handler handler) : m_handler(std::move(handler))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_fd, 64);
        socklen_t len = sizeof addr;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { loop(); });
    }
    static RawServer status(int code)
    {
        return RawServer([code](const std::string&) -> std::optional<std::string> {
            return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        });
    }
    ~RawServer() { stop(); }

    void stop()
    {
        if (m_stop.exchange(true))
            return;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        for (auto& t : m_clients)
            t.join();
        ::close(m_fd);
    }
    uint16_t port() const { return m_port; }
    std::vector<std::string> requests()
    {
        std::lock_guard g(m_mutex);
        return m_requests;
    }

private:
    void loop()
    {
        while (!m_stop) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            m_clients.emplace_back([this, c] { serve(c); });
        }
    }
    void serve(int c)
    {
        std::string req;
        char buf[1024];
        while (req.find("\r\n\r\n") == std::string::npos && !m_stop) {
            pollfd p { c, POLLIN, 0 };
            if (::poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            req.append(buf, static_cast<size_t>(n));
        }
        if (!req.empty()) {
            {
                std::lock_guard g(m_mutex);
                m_requests.push_back(req);
            }
            auto reply = m_handler(req);
            if (reply)
                (void)!::send(c, reply->data(), reply->size(), MSG_NOSIGNAL);
            else
                while (!m_stop)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(c);
    }

    Handler m_handler;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    std::vector<std::thread> m_clients;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

class FakeClock final : public Clock {
public:
    std::chrono::steady_clock::time_point now() override
    {
        std::lock_guard g(m_mutex);
        return m_now;
    }
    uint64_t epoch_ms() override
    {
        std::lock_guard g(m_mutex);
        return m_epoch_ms;
    }
    void sleep_for(std::chrono::milliseconds d) override
    {
        std::lock_guard g(m_mutex);
        m_now += d;
        m_epoch_ms += static_cast<uint64_t>(d.count());
        m_slept.push_back(d);
        if (m_on_sleep)
            m_on_sleep(m_now - m_start);
    }
    void set_epoch_ms(uint64_t ms)
    {
        std::lock_guard g(m_mutex);
        m_epoch_ms = ms;
    }
    std::vector<std::chrono::milliseconds> slept()
    {
        std::lock_guard g(m_mutex);
        return m_slept;
    }
    // Called (under the clock's lock) after every sleep with the time slept so far.
    void on_sleep(std::function<void(std::chrono::steady_clock::duration)> fn) { m_on_sleep = std::move(fn); }

private:
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_start { std::chrono::hours(1000) };
    std::chrono::steady_clock::time_point m_now = m_start;
    uint64_t m_epoch_ms = 1'700'000'000'000;
    std::vector<std::chrono::milliseconds> m_slept;
    std::function<void(std::chrono::steady_clock::duration)> m_on_sleep;
};

// Sets the lifecycle settings for one test and puts the defaults back afterwards.
class ScopedSettings {
public:
    explicit ScopedSettings(gateway_lifecycle::Settings s) { gateway_lifecycle::set_settings(std::move(s)); }
    ~ScopedSettings() { gateway_lifecycle::set_settings({}); }
};

// The lines of the application log (~/.quorvane/quorvane.log) without their time stamps.
inline std::vector<std::string> log_lines()
{
    std::vector<std::string> out;
    auto path = log::log_file_path();
    if (!path)
        return out;
    FILE* f = std::fopen(path->c_str(), "r");
    if (!f)
        return out;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = ::getline(&line, &cap, f)) >= 0) {
        std::string text(line, static_cast<size_t>(n));
        if (text.ends_with('\n'))
            text.pop_back();
        if (text.starts_with('[')) {
            auto close = text.find("] ");
            if (close != std::string::npos && text.find_first_not_of("0123456789", 1) == close)
                text = text.substr(close + 2);
        }
        out.push_back(text);
    }
    std::free(line);
    std::fclose(f);
    return out;
}

inline bool has_line(const std::vector<std::string>& lines, std::string_view part)
{
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

} // namespace qv::testing
