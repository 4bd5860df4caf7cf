#pragma once
// Pages served at the gateway's origin (its real port: the access table names 28789), for the
// window tests that need a page of another origin than the application's own.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <httplib.h>

#include "shell_config/shell_config.h"

namespace qv::testing {

class GatewayPages {
public:
    GatewayPages()
    {
        m_thread = std::thread([this] { m_server.listen("127.0.0.1", qv::shell_config::GATEWAY_PORT); });
        for (int i = 0; i < 200 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~GatewayPages()
    {
        m_server.stop();
        m_thread.join();
    }
    GatewayPages(const GatewayPages&) = delete;
    GatewayPages& operator=(const GatewayPages&) = delete;

    bool running() const { return m_server.is_running(); }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(qv::shell_config::GATEWAY_PORT) + path;
    }
    void page(const std::string& path, std::string html)
    {
        m_server.Get(path, [html](const httplib::Request&, httplib::Response& res) { res.set_content(html, "text/html"); });
    }
    void route(const std::string& path, httplib::Server::Handler handler) { m_server.Get(path, std::move(handler)); }

private:
    httplib::Server m_server;
    std::thread m_thread;
};

} // namespace qv::testing
