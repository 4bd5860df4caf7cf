#include "local/bash_run.h"

#include <fmt/format.h>

#include "core/env.h"
#include "core/text.h"
#include "exec/path_policy.h"
#include "exec/quote.h"
#include "local/command_host.h"
#include "local/params.h"
#include "proc/deadline.h"

namespace tools::local {
namespace {

constexpr std::string_view STDERR_SEPARATOR = "\n--- stderr ---\n";

// Index just past the white space at `i` (per character).
size_t skip_space(std::string_view s, size_t i)
{
    while (i < s.size()) {
        char32_t cp = 0;
        size_t len = qv::text::decode_utf8(s, i, cp);
        if (len == 0 || !qv::text::is_white_space(cp))
            break;
        i += len;
    }
    return i;
}

// Index of the next white-space character at or after `i`.
size_t find_space(std::string_view s, size_t i)
{
    while (i < s.size()) {
        char32_t cp = 0;
        size_t len = qv::text::decode_utf8(s, i, cp);
        if (len != 0 && qv::text::is_white_space(cp))
            return i;
        i += len == 0 ? 1 : len;
    }
    return s.size();
}

// Closing quote at or after `i`, a backslash stepping over the next character.
size_t find_closing_quote(std::string_view s, size_t i, char quote)
{
    while (i < s.size()) {
        if (s[i] == '\\') {
            i += 2;
            continue;
        }
        if (s[i] == quote)
            return i;
        ++i;
    }
    return std::string_view::npos;
}

bool ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string combined(const std::string& out, const std::string& err)
{
    if (err.empty())
        return out;
    return out + std::string(STDERR_SEPARATOR) + err;
}

} // namespace

std::vector<std::string> path_candidates(std::string_view command)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < command.size()) {
        char c = command[i];
        if (c == '"' || c == '\'') {
            size_t end = command.find(c, i + 1);
            size_t stop = end == std::string_view::npos ? command.size() : end;
            std::string_view cand = command.substr(i + 1, stop - i - 1);
            if (!cand.empty() && exec::looks_like_path(cand))
                out.emplace_back(cand);
            i = end == std::string_view::npos ? command.size() : end + 1;
            continue;
        }
        if (c == '~' && (i == 0 || command[i - 1] == ' ' || command[i - 1] == ':' || command[i - 1] == '=')) {
            size_t end = command.find_first_of("\t\n\f\r \"'", i);
            if (end == std::string_view::npos)
                end = command.size();
            std::string_view cand = command.substr(i, end - i);
            if (exec::looks_like_path(cand))
                out.emplace_back(cand);
            i = end;
            continue;
        }
        ++i;
    }
    return out;
}

bool is_interpreter_line(std::string_view command)
{
    size_t start = skip_space(command, 0);
    size_t end = find_space(command, start);
    std::string word = qv::text::ascii_lower(command.substr(start, end - start));
    if (word.size() >= 4 && (word.ends_with(".exe") || word.ends_with(".bat")))
        word.resize(word.size() - 4);
    return word == "python" || word == "python3" || word == "py";
}

std::string rewrite_python_drive_paths(std::string_view command)
{
    if (!is_interpreter_line(command))
        return std::string(command);
    size_t first_end = find_space(command, skip_space(command, 0));
    size_t flag_start = skip_space(command, first_end);
    size_t flag_end = find_space(command, flag_start);
    std::string_view flag = command.substr(flag_start, flag_end - flag_start);
    if (flag != "-c" && flag != "--command")
        return std::string(command);
    size_t q = skip_space(command, flag_end);
    if (q >= command.size() || (command[q] != '\'' && command[q] != '"'))
        return std::string(command);
    size_t close = find_closing_quote(command, q + 1, command[q]);
    if (close == std::string_view::npos)
        return std::string(command);
    std::string_view script = command.substr(q + 1, close - q - 1);
    std::string copy;
    copy.reserve(script.size());
    for (size_t i = 0; i < script.size();) {
        if (i + 2 < script.size() + 0 && ascii_letter(script[i]) && script[i + 1] == ':'
            && (script[i + 2] == '\\' || script[i + 2] == '/')) {
            size_t end = script.find_first_of("\t \"'()[]{}", i);
            if (end == std::string_view::npos)
                end = script.size();
            for (size_t k = i; k < end; ++k)
                copy += script[k] == '\\' ? '/' : script[k];
            i = end;
            continue;
        }
        copy += script[i++];
    }
    if (copy == script)
        return std::string(command);
    return std::string(command.substr(0, q + 1)) + copy + std::string(command.substr(close));
}

std::optional<std::vector<std::string>> python_direct_argv(std::string_view command)
{
    if (!is_interpreter_line(command))
        return std::nullopt;
    size_t start = skip_space(command, 0);
    size_t first_end = find_space(command, start);
    std::vector<std::string> words;
    size_t i = first_end;
    while (true) {
        i = skip_space(command, i);
        if (i >= command.size())
            break;
        char c = command[i];
        if (c == '\'' || c == '"') {
            size_t close = find_closing_quote(command, i + 1, c);
            if (close == std::string_view::npos)
                return std::nullopt;
            words.emplace_back(command.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        size_t end = find_space(command, i);
        words.emplace_back(command.substr(i, end - i));
        i = end;
    }
    size_t flag = words.size();
    for (size_t k = 0; k < words.size(); ++k)
        if (words[k] == "-c" || words[k] == "--command") {
            flag = k;
            break;
        }
    if (flag + 1 >= words.size())
        return std::nullopt;
    std::vector<std::string> argv;
    argv.emplace_back(command.substr(start, first_end - start));
    for (size_t k = 0; k < flag; ++k)
        argv.push_back(words[k]);
    argv.emplace_back("-c");
    for (size_t k = flag + 1; k < words.size(); ++k)
        argv.push_back(words[k]);
    return argv;
}

uint64_t bash_timeout_ms(const qv::Json& params)
{
    if (auto t = count_param(params, "timeout_ms"))
        return std::min(*t, BASH_MAX_TIMEOUT_MS);
    return BASH_DEFAULT_TIMEOUT_MS;
}

ToolResult bash_run(const qv::Json& params)
{
    auto command = text_param(params, "command");
    if (!command)
        return qv::fail("missing required field: command");
    auto cwd = text_param(params, "cwd");
    uint64_t timeout_ms = bash_timeout_ms(params);

    // The shell would only see the text up to a NUL, not the text that was checked.
    if (command->find('\0') != std::string::npos)
        return qv::fail("bash_run: command contains a NUL byte");

    std::optional<exec::CheckedPath> workdir;
    if (cwd) {
        std::string normalized = TRY(exec::normalize_user_path(*cwd));
        workdir = TRY(exec::assert_path_allowed(normalized));
    }

    for (const auto& cand : path_candidates(*command)) {
        std::string path = cand;
        if (cand == "~" || cand.starts_with("~/")) {
            auto home = qv::env::get(home_variable());
            if (!home || home->empty())
                continue;
            path = *home + cand.substr(1);
        }
        auto normalized = exec::normalize_user_path(path);
        if (!normalized)
            continue;
        if (auto ok = exec::assert_path_allowed(*normalized); !ok)
            return qv::failf("bash_run: command contains path {} which is outside allowed paths. Hint: use Documents, "
                             "Desktop, Downloads, or the QV workspace dir. Original error: {}",
                             exec::quote_path(*normalized), ok.error().message);
    }

    std::string text = rewrite_python_drive_paths(*command);
    auto direct = python_direct_argv(text);
    proc::Command cmd;
    if (direct) {
        cmd.program = (*direct)[0];
        cmd.args.assign(direct->begin() + 1, direct->end());
    } else {
        auto argv = shell_argv(text);
        cmd.program = argv[0];
        cmd.args.assign(argv.begin() + 1, argv.end());
    }
    std::vector<std::string> removed(std::begin(TOKEN_VARIABLES), std::end(TOKEN_VARIABLES));
    cmd.env = qv::env::child_environment({}, removed);

    const char* spawn_prefix = direct ? "bash_run: failed to spawn python: " : "bash_run: failed to spawn shell: ";
    CommandPlace place;
    if (auto placed = place_command(cmd, workdir, place); !placed)
        return qv::fail(spawn_prefix + std::string("failed to spawn command: ") + placed.error().message);

    proc::RunLimits limits { timeout_ms, BASH_OUTPUT_CAP, BASH_OUTPUT_CAP };
    proc::RunOutcome outcome = proc::run_with_deadline(cmd, limits);

    if (auto* f = std::get_if<proc::Failed>(&outcome))
        return qv::fail(spawn_prefix + f->message);
    if (auto* t = std::get_if<proc::TimedOut>(&outcome)) {
        std::string output = combined(t->stdout_text, t->stderr_text);
        if (direct)
            return qv::failf("bash_run: command exceeded its {}ms timeout and was terminated (ran {}ms).\nOutput "
                             "captured before termination:\n{}",
                             timeout_ms, t->elapsed_ms, output);
        return qv::failf("bash_run: command exceeded its {}ms timeout and was terminated (ran {}ms).\nThe process tree "
                         "was killed. If this command legitimately needs more time, retry with a larger timeout_ms "
                         "(max {}).\nOutput captured before termination:\n{}",
                         timeout_ms, t->elapsed_ms, BASH_MAX_TIMEOUT_MS, output);
    }
    auto& e = std::get<proc::Exited>(outcome);
    std::string output = combined(e.stdout_text, e.stderr_text);
    if (e.code && *e.code != 0) {
        if (direct)
            return qv::failf("bash_run: python command exited with code {}\n{}", *e.code, output);
        return qv::failf("bash_run: command exited with code {}\n{}", *e.code, output);
    }
    return output;
}

} // namespace tools::local
