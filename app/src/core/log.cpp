/*
 * Builds the text of log, console and panic lines and leaves the writing itself to the two
 * platform functions. Log lines pass through log_to_file, which works out the path again on each
 * call, so no file handle is kept between calls. A panic starts as a thrown exception; if nothing
 * catches it, the installed terminate handler turns it into a log line through log_panic and then
 * aborts. The writing functions swallow exceptions, so a failed write is not reported to the
 * caller.
 */
#include "core/log.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

#include "core/atomic_file.h"
#include "core/log_internal.h"
#include "core/paths.h"
#include "core/utf8_path.h"

namespace qv::log {
namespace {

uint64_t epoch_seconds()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge
    // number, so it becomes 0.
    return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

constexpr std::string_view NON_STRING_PAYLOAD = "<non-string panic payload>";
constexpr std::string_view UNKNOWN_LOCATION = "<unknown>:0:0";

[[noreturn]] void terminate_handler()
{
    // Both start as the fallbacks, so an exception of an unknown type still gives a complete line.
    std::string location(UNKNOWN_LOCATION);
    std::string payload(NON_STRING_PAYLOAD);
    if (auto current = std::current_exception()) {
        try {
            // An exception_ptr can only be examined by rethrowing it. Panic must be caught before
            // its base std::exception, or its location would be lost.
            std::rethrow_exception(current);
        } catch (const Panic& p) {
            location = format_location(p.where());
            payload = p.what();
        } catch (const std::exception& e) {
            payload = e.what();
        } catch (const std::string& s) {
            payload = s;
        } catch (const char* s) {
            // Building a std::string from a thrown null pointer would be undefined behaviour.
            payload = s ? s : std::string(NON_STRING_PAYLOAD);
        } catch (...) {
        }
    } else {
        payload = "std::terminate called without an active exception";
    }
    log_panic(location, payload);
    std::abort();
}

} // namespace

std::optional<std::filesystem::path> log_file_path()
{
    auto home = qv::paths::home();
    if (!home)
        return std::nullopt;
    return utf8_path(*home) / ".quorvane" / "quorvane.log";
}

void log_to_file(std::string_view message)
{
    try {
        std::string line = fmt::format("[{}] {}\n", epoch_seconds(), message);
        auto path = log_file_path();
        if (!path)
            return;
        // The log shares .quorvane with the login token in chat.json: private from creation on.
        if (path->has_parent_path())
            (void)fs::ensure_dir(path->parent_path(), fs::PRIVATE_DIR_MODE);
        (void)platform::append_private(*path, line);
    } catch (...) {
        // Logging never disturbs the caller, not even when memory runs out.
    }
}

void console_line(std::string_view line)
{
    try {
        std::string whole(line);
        whole.push_back('\n');
        platform::write_stderr(whole);
    } catch (...) {
    }
}

void console(std::string_view message)
{
    try {
        console_line(fmt::format("[quorvane] {}", message));
    } catch (...) {
    }
}

void log_panic(std::string_view location, std::string_view payload)
{
    try {
        log_to_file(fmt::format("PANIC at {}: {} (backtrace disabled in release builds)", location, payload));
    } catch (...) {
    }
}

void install_panic_report()
{
    // The handler is process-wide and replaces whichever one was set before.
    std::set_terminate(terminate_handler);
}

std::string format_location(const std::source_location& where)
{
    return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

void panic_at(std::source_location where, std::string message)
{
    throw Panic(std::move(message), where);
}

} // namespace qv::log
