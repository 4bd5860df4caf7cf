/*
 * Reads /proc to report on the test process itself: its unreaped children and the names of its
 * threads. Entries can vanish between listing a directory and reading a file in it, so a failed
 * read skips that entry instead of failing the count.
 */
#include "support/children.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace qv::testing {

std::optional<std::string> proc_text(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // A negative n means the read failed partway, so the text gathered so far is dropped. End of
    // file leaves n at 0.
    if (n < 0)
        return std::nullopt;
    return text;
}

namespace {

std::optional<std::string> first_line(const std::string& path)
{
    auto text = proc_text(path);
    // Without a newline find gives npos, which min turns into size(), so nothing is erased.
    if (text)
        text->erase(std::min(text->find('\n'), text->size()));
    return text;
}

} // namespace

int zombie_children()
{
    int count = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    while (auto* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        auto line = first_line(fmt::format("/proc/{}/stat", e->d_name)).value_or("");
        // The program name stands in parentheses and may itself contain spaces or ')', so parsing
        // starts after the last one: "12 (a) b) Z 7" yields state Z and parent 7.
        auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state == 'Z')
            ++count;
    }
    ::closedir(proc);
    return count;
}

std::multiset<std::string> thread_names()
{
    // A multiset, because several threads may carry the same name.
    std::multiset<std::string> names;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return names;
    while (auto* e = ::readdir(tasks)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        if (auto name = first_line(fmt::format("/proc/self/task/{}/comm", e->d_name)))
            names.insert(*name);
    }
    ::closedir(tasks);
    return names;
}

} // namespace qv::testing
