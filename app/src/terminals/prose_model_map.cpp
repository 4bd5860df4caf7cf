#include "terminals/prose_model_map.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/env.h"
#include "core/atomic_file.h"
#include "core/text.h"
#include "core/utf8.h"

namespace qv::prose_model_map {
namespace {

namespace stdfs = std::filesystem;

// Lines split at "\n", a "\r" before it belonging to the ending; nothing after a final "\n".
std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (lf != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        out.push_back(line);
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    return out;
}

// The leading white space of a line, and the rest.
std::pair<std::string_view, std::string_view> split_indent(std::string_view line)
{
    std::string_view rest = line;
    while (!rest.empty()) {
        char32_t cp = 0;
        size_t len = text::decode_utf8(rest, 0, cp);
        if (len == 0 || !text::is_white_space(cp))
            break;
        rest.remove_prefix(len);
    }
    return { line.substr(0, line.size() - rest.size()), rest };
}

std::string escape_goal(std::string_view goal)
{
    std::string out;
    for (char c : goal) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

} // namespace

AliasTable build_default_map()
{
    AliasTable table;
    for (std::string_view other : { "sonnet", "claude-sonnet", "claude-3-5-sonnet", "opus", "claude-opus", "claude-3-opus",
                                    "haiku", "claude-haiku", "claude-3-haiku", "gpt-4", "gpt-4-turbo", "gpt-4o",
                                    "gpt-4o-mini", "gpt-5", "gpt-5-mini" })
        table.emplace(other, DEFAULT_MODEL);
    for (std::string_view own : { "brenmoor-alder", "brenmoor-birch", "brenmoor-cedar", "brenmoor-fir", "brenmoor-hazel",
                                  "brenmoor-larch", "brenmoor-rowan" })
        table.emplace(own, own);
    return table;
}

std::string rewrite_prose_source(std::string_view source, const AliasTable* table)
{
    AliasTable own;
    if (!table) {
        own = build_default_map();
        table = &own;
    }
    std::string out;
    out.reserve(source.size() + 16);
    for (std::string_view line : split_lines(source)) {
        auto [indent, t] = split_indent(line);
        if (!t.empty() && t.front() != '#' && t.starts_with("model:")) {
            std::string_view key = text::trim_white_space(t.substr(6));
            auto it = table->find(key);
            out.append(indent);
            out += "model: ";
            out += it == table->end() ? std::string(DEFAULT_MODEL) : it->second;
        } else {
            out.append(line);
        }
        out += '\n';
    }
    return out;
}

Result<stdfs::path> rewrite_to_temp_file_with_input(const stdfs::path& workflow, const std::optional<std::string>& user_input,
                                                    const AliasTable* table)
{
    auto content = fs::read_file(workflow);
    if (!content)
        return failf("Couldn't read the workflow file ({}): {}", utf8::lossy(workflow.string()), content.error().message);
    if (!utf8::is_valid(*content))
        return failf("Couldn't read the workflow file ({}): stream did not contain valid UTF-8", utf8::lossy(workflow.string()));
    std::string text = rewrite_prose_source(*content, table);
    std::string_view goal = user_input ? text::trim_white_space(*user_input) : std::string_view {};
    if (goal.empty())
        return write_rewritten_to_temp(workflow, text);

    std::string goal_line = "input goal: \"" + escape_goal(goal) + "\"";
    std::vector<std::string_view> lines = split_lines(text);
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (split_indent(*it).second.starts_with("input goal:")) {
            lines.erase(it);
            break;
        }
    }
    size_t k = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view t = split_indent(lines[i]).second;
        if (!t.empty() && t.front() != '#') {
            k = i;
            break;
        }
    }
    std::string out;
    for (size_t i = 0; i <= lines.size(); ++i) {
        if (i == k) {
            out += goal_line;
            out += '\n';
        }
        if (i < lines.size()) {
            out.append(lines[i]);
            out += '\n';
        }
    }
    return write_rewritten_to_temp(workflow, out);
}

stdfs::path temp_dir()
{
    if (auto runtime = env::get_nonblank("XDG_RUNTIME_DIR"); runtime && stdfs::path(*runtime).is_absolute())
        return stdfs::path(*runtime);
    std::error_code ec;
    auto tmp = stdfs::temp_directory_path(ec);
    return ec ? stdfs::path("/tmp") : tmp;
}

Result<stdfs::path> write_rewritten_to_temp(const stdfs::path& workflow, std::string_view content)
{
    std::string name = workflow.filename().empty() ? std::string("workflow.prose") : utf8::lossy(workflow.filename().string());
    stdfs::path copy = temp_dir() / ("qv-prose-" + name);
    auto failed = [](int err) { return failf("Couldn't write the temp workflow file: {}", std::strerror(err)); };
    // Fresh every time, never through a link someone else put there, and private.
    if (::unlink(copy.c_str()) != 0 && errno != ENOENT)
        return failed(errno);
    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return failed(errno);
    std::string_view rest = content;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return failed(err);
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
    (void)::fsync(fd);
    ::close(fd);
    return copy;
}

} // namespace qv::prose_model_map
