#pragma once
// quorvane-pair: the pairing server without the desktop window. The logic is a library so
// the tests reach the argument parser; the program tests drive the built binary.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::pair {

enum class BindMode { Loopback, Lan, Tailnet };

struct PairOptions {
    uint16_t port = 0;
    bool port_given = false;
    BindMode bind = BindMode::Loopback;
    std::optional<std::filesystem::path> identity_file;
    bool ephemeral_identity = false;
    bool detach = false;
    bool print_info = false;
    bool child_of_detach = false;
};

struct CliError {
    std::string text;
};
enum class EarlyExit { Help, Version };

using ParseOutcome = std::variant<PairOptions, CliError, EarlyExit>;

// The arguments after the program name; the environment's QUORVANE_PAIR_PORT is applied
// when --port is absent.
ParseOutcome parse_args_from(const std::vector<std::string>& args);
std::optional<uint16_t> parse_port(std::string_view text);
std::string help_text();
std::string version_line();

inline constexpr const char* DEFAULT_PID_FILE = "/tmp/quorvane.pair.pid";
// The pid file path: QUORVANE_PAIR_PID_FILE when set (tests), else the default.
std::string pid_file_path();

int run_pair(int argc, char** argv);

} // namespace qv::pair
