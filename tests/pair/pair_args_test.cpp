// quorvane-pair's command line, as parse_args_from reads it.
#include <gtest/gtest.h>

#include "core/env.h"
#include "pair_program.h"

namespace qv::pair {
namespace {

struct Row {
    std::vector<std::string> args;
    std::optional<std::string> env_port;
    std::string error; // empty: parses
    uint16_t port = 0;
};

TEST(PairArgs, Table)
{
    const std::string hint = "\n\nRun with --help for usage.";
    for (const auto& r : std::vector<Row> {
             { {}, std::nullopt, "", 0 },
             { { "--port", "+8080" }, std::nullopt, "", 8080 },
             { { "--port", "0" }, std::nullopt, "", 0 },
             { { "--port", "1024" }, std::nullopt, "", 1024 },
             { { "--port", "65535" }, std::nullopt, "", 65535 },
             { { "--port", "80" }, std::nullopt, "--port value '80' is not a valid integer in 1024-65535 (use 0 for OS-assigned)" },
             { { "--port", "65536" }, std::nullopt, "--port value '65536' is not a valid integer in 1024-65535 (use 0 for OS-assigned)" },
             { { "--port", "-1" }, std::nullopt, "--port value '-1' is not a valid integer in 1024-65535 (use 0 for OS-assigned)" },
             { { "--port", "+" }, std::nullopt, "--port value '+' is not a valid integer in 1024-65535 (use 0 for OS-assigned)" },
             { { "--port", "" }, std::nullopt, "--port value '' is not a valid integer in 1024-65535 (use 0 for OS-assigned)" },
             { { "--port", "99999999999999999999999" }, std::nullopt, "--port value '99999999999999999999999' is not a valid integer in 1024-65535 (use 0 for OS-assigned)" },
             { { "--port=8080" }, std::nullopt, "unknown flag: --port=8080" + hint },
             { { "--port" }, std::nullopt, "flag --port requires a value" + hint },
             { { "--bind" }, std::nullopt, "flag --bind requires a value" + hint },
             { { "--bind", "wan" }, std::nullopt, "--bind value 'wan' is not recognized (use loopback|lan|tailnet)" },
             { { "--log-level", "verbose" }, std::nullopt, "--log-level value 'verbose' is not recognized (use silent|info|debug)" },
             { { "--log-level", "debug" }, std::nullopt, "", 0 },
             { { "--identity-file", "x", "--ephemeral-identity" }, std::nullopt, "--identity-file and --ephemeral-identity are mutually exclusive" },
             { { "--ephemeral-identity", "--identity-file", "x" }, std::nullopt, "--identity-file and --ephemeral-identity are mutually exclusive" },
             { { "-p" }, std::nullopt, "unknown flag: -p" + hint },
             { {}, " 8080 ", "--port value ' 8080 ' is not a valid integer in 1024-65535 (use 0 for OS-assigned)" },
             { {}, "   ", "", 0 },
             { {}, "9000", "", 9000 },
             { { "--port", "9001" }, "nonsense", "", 9001 },
             { { "--port", "9001", "--port", "9002" }, std::nullopt, "", 9002 },
         }) {
        if (r.env_port)
            env::set("QUORVANE_PAIR_PORT", *r.env_port);
        else
            env::unset("QUORVANE_PAIR_PORT");
        auto out = parse_args_from(r.args);
        std::string shown = r.args.empty() ? "(none)" : r.args[0];
        if (r.error.empty()) {
            ASSERT_TRUE(std::holds_alternative<PairOptions>(out)) << shown << " " << std::get<CliError>(out).text;
            EXPECT_EQ(std::get<PairOptions>(out).port, r.port) << shown;
        } else {
            ASSERT_TRUE(std::holds_alternative<CliError>(out)) << shown;
            EXPECT_EQ(std::get<CliError>(out).text, r.error);
        }
    }
    env::unset("QUORVANE_PAIR_PORT");
}

TEST(PairArgs, FlagsAndEarlyExits)
{
    auto o = std::get<PairOptions>(parse_args_from({ "--detach", "--foreground", "--print-info", "--bind", "lan" }));
    EXPECT_FALSE(o.detach);
    EXPECT_TRUE(o.print_info);
    EXPECT_EQ(o.bind, BindMode::Lan);
    EXPECT_TRUE(std::get<PairOptions>(parse_args_from({ "--foreground", "--detach" })).detach);
    EXPECT_EQ(std::get<EarlyExit>(parse_args_from({ "-h", "--bogus" })), EarlyExit::Help);
    EXPECT_EQ(std::get<EarlyExit>(parse_args_from({ "--version", "--port" })), EarlyExit::Version);
    auto help = help_text();
    EXPECT_TRUE(help.starts_with(version_line() + " \xE2\x80\x94 headless pairing server for QV Mobile testing\n\nUsage: quorvane-pair [OPTIONS]\n"));
    EXPECT_NE(help.find("--detach                  Detach from terminal, write PID to /tmp/quorvane.pair.pid\n"), std::string::npos);
    EXPECT_TRUE(help.ends_with("3  identity load/save failure (corrupt file, permission denied)\n\n"));
}

} // namespace
} // namespace qv::pair
