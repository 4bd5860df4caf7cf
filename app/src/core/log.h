#pragma once
// The application log (~/.quorvane/quorvane.log) and console lines on standard error.

#include <filesystem>
#include <optional>
#include <string_view>

namespace qv::log {

// $HOME/.quorvane/quorvane.log, or nothing when HOME is unset or not valid text.
std::optional<std::filesystem::path> log_file_path();

// Appends "[<epoch seconds>] <message>\n". Never fails and never throws.
void log_to_file(std::string_view message);

// Writes one whole line (a newline is added) to standard error in one write.
void console_line(std::string_view line);

// "[quorvane] " + message on standard error.
void console(std::string_view message);

// The panic report: one log line "PANIC at {location}: {payload} (backtrace disabled in release builds)".
void log_panic(std::string_view location, std::string_view payload);

// Installs a std::terminate handler that reports an uncaught exception through log_panic.
void install_panic_report();

} // namespace qv::log

namespace qv {
using log::console;
using log::log_to_file;
}
