#pragma once
// Pages served at the gateway's origin (its real port: the access table names 28789), for the
// window tests that need a page of another origin than the application's own.

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "shell_config/shell_config.h"
#include "support/gateway_port.h"

namespace qv::testing {

class GatewayPages {
public:
    GatewayPages()
    {
        // The library's default is SO_REUSEPORT alone: the connections this server closes then
        // sit in TIME-WAIT for a minute in a form that fails the next gateway's listen on the
        // port (EADDRINUSE), in whichever test takes the port after this one.
        m_server.set_socket_options([](socket_t sock) {
            httplib::default_socket_options(sock);
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        m_thread = std::thread([this] { m_server.listen("127.0.0.1", qv::shell_config::GATEWAY_PORT); });
        for (int i = 0; i < 200 && !m_server.is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~GatewayPages()
    {
        m_server.stop();
        m_thread.join();
        EXPECT_TRUE(wait_gateway_port_closed()) << "the gateway port cannot be taken after the stand-in";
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
