#pragma once
// The application's identity and the settings handed to the shell at start-up.

#include <array>
#include <string_view>

#include "core/version.h"

namespace qv::shell_config {

inline constexpr std::string_view PRODUCT_NAME = "Quorvane";
inline constexpr std::string_view VERSION = build::VERSION;
// Reverse-domain identifier: names the data directory and the credential-store services.
inline constexpr std::string_view IDENTIFIER = "com.brenmoor.quorvane";

inline constexpr std::string_view PACKAGE_NAME = "quorvane";
inline constexpr std::string_view AUTHORS = "Brenmoor Distribution Corp";
inline constexpr std::string_view DESCRIPTION = "Quorvane \u2014 Brenmoor Distribution Corp's desktop chat client for VORA models";

// The shell's own scheme and host for the embedded pages, and the command bridge's origins.
inline constexpr std::string_view APP_SCHEME = "qv";
inline constexpr std::string_view APP_HOST = "localhost";
inline constexpr std::string_view APP_ORIGIN = "qv://localhost";
inline constexpr std::string_view APP_PAGE_URL = "qv://localhost/";
inline constexpr std::string_view BRIDGE_ORIGIN_HTTPS = "https://ipc.localhost";

// The gateway's loopback port, shared with the launcher and the access table.
inline constexpr int GATEWAY_PORT = 28789;

inline constexpr std::string_view DEV_SERVER_URL = "http://localhost:1420/";
inline constexpr std::string_view FRONTEND_DIST = "../dist";

// Maker hosts named by the content security policy and the updater.
inline constexpr std::string_view MAKER_SITE_ORIGIN = "https://brenmoor.com";
inline constexpr std::string_view OLLAMA_SITE_ORIGIN = "https://ollama.com";

// The content security policy of the application's pages, sent with every embedded response.
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self' http://127.0.0.1:28789 http://localhost:28789; "
    "script-src 'self' http://127.0.0.1:28789 http://localhost:28789; "
    "style-src 'self' http://127.0.0.1:28789 http://localhost:28789 'unsafe-inline'; "
    "img-src 'self' data: http://127.0.0.1:28789 http://localhost:28789; "
    "font-src 'self' data: http://127.0.0.1:28789 http://localhost:28789; "
    "connect-src https://brenmoor.com 'self' http://127.0.0.1:28789 http://localhost:28789 "
    "ws://127.0.0.1:28789 ws://localhost:28789 qv://localhost https://ipc.localhost "
    "https://api.vora.brenmoor.com https://ollama.com; "
    "frame-src http://127.0.0.1:28789 http://localhost:28789; "
    "object-src 'none'; "
    "base-uri 'self'; "
    "frame-ancestors 'none';";

inline constexpr std::array<std::string_view, 5> BUNDLE_ICONS = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
inline constexpr std::array<std::string_view, 1> EXTERNAL_BINARIES = {"binaries/quorvane-launcher"};

inline constexpr std::string_view UPDATER_ENDPOINT = "https://brenmoor.com/downloads/latest.json";
// The key that update signatures are checked against: the two-line public key file in base64.
inline constexpr std::string_view UPDATER_PUBLIC_KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUQzMkU1NkVEQ0I3QzIyNQpSV1Fsd3JmY2J1VXluVWhyNE1kTlJPYTJzd0M0QlU0aDBrR3pZRFAvQlhlWHRDTDZmMGtGbG1GYgo=";
inline constexpr bool UPDATER_REQUIRE_SIGNED_VERSION = true;
inline constexpr std::string_view UPDATER_WINDOWS_INSTALL_MODE = "passive";

// The main window's label; the only window the application creates.
inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view CHAT_WINDOW = "quorvane-chat";

} // namespace qv::shell_config
