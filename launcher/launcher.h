#pragma once
// The gateway launcher: finds node and the gateway script in the resources folder, starts
// the gateway with a fixed argument vector and environment, and passes its exit code on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::launcher {

inline constexpr uint16_t MIN_PORT = 1024;
inline constexpr uint16_t MAX_PORT = 65535;
inline constexpr std::string_view VERSION_LINE = "quorvane-launcher v1.2.0-di57.43 (build 2026-11-21-0116 UTC)";

struct Args {
    std::optional<uint16_t> gateway_port;
    std::string bind = "loopback";
    std::string auth = "none";
    std::string log_level = "info";
};

struct LauncherError {
    enum class Kind { InvalidPort, MissingPort, MissingResource, GatewayExited };
    Kind kind;
    std::string resource {}; // MissingResource
    int32_t code = 0;        // GatewayExited

    std::string message() const;
    int exit_code() const;
};

struct ParseResult {
    Args args;
    bool help = false;
    std::optional<std::string> unknown;    // the unknown argument
    std::optional<LauncherError> error;    // InvalidPort or MissingPort
};

// Left to right; the first error, unknown argument or help flag ends the parse.
ParseResult parse_args(const std::vector<std::string>& argv);
// "+"?digits, 1024-65535; nothing otherwise.
std::optional<uint16_t> parse_port(std::string_view text);
std::string usage_text();

// $HOME/.quorvane, or "quorvane" when HOME is unset or not valid text.
std::string default_didideza_state_dir();

// The resources folder: the shell's variable, else a search from the executable's folder.
std::optional<std::filesystem::path> find_resources_dir(const std::optional<std::filesystem::path>& exe);
std::optional<std::filesystem::path> find_node(const std::filesystem::path& resources);

struct GatewayCommand {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::filesystem::path cwd;
};
GatewayCommand gateway_command(const Args& args, const std::filesystem::path& node, const std::filesystem::path& resources);

// The whole program: prints its lines on standard error and returns the exit code.
int main(const std::vector<std::string>& argv);

} // namespace qv::launcher
