#pragma once
// The application log (~/.quorvane/quorvane.log) and console lines on standard error.

#include <filesystem>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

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
// The payload is the exception's what() (or the thrown text), "<non-string panic payload>"
// for anything else; the location is the one recorded by QV_PANIC, else "<unknown>:0:0".
// Nothing is written to standard error; the process then aborts.
void install_panic_report();

// "file:line:column".
std::string format_location(const std::source_location& where);

// The exception QV_PANIC throws: a message with the place it was raised.
class Panic : public std::runtime_error {
public:
    Panic(std::string message, std::source_location where)
        : std::runtime_error(std::move(message)), m_where(where) {}
    const std::source_location& where() const { return m_where; }

private:
    std::source_location m_where;
};

[[noreturn]] void panic_at(std::source_location where, std::string message);

} // namespace qv::log

// QV_PANIC("format {}", args...): raises a Panic carrying this source location.
#define QV_PANIC(...) ::qv::log::panic_at(std::source_location::current(), fmt::format(__VA_ARGS__))

namespace qv {
using log::console;
using log::log_to_file;
}
