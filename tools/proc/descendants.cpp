/*
 * Finds and kills the processes that descend from this one, using parent links read from /proc.
 * While a subreaper scope is alive, orphaned descendants are reparented to this process, so the
 * links still lead here after a middle process dies. Killing repeats over fresh snapshots until no
 * live descendant shows up or a time limit passes.
 */
#include "proc/descendants.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tools::proc {
namespace {

struct ProcEntry {
    pid_t parent = 0;
    bool zombie = false;
};

// "pid (comm) S ppid ...": the name may hold spaces and parentheses, so read after the last ')'.
bool read_stat(pid_t pid, ProcEntry& out)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    std::string_view line(buf, static_cast<size_t>(n));
    // In "42 (a) b) S 7" the last ')' is at index 8, so the state is at 10 and the parent's pid
    // starts at 12.
    size_t close = line.rfind(')');
    if (close == std::string_view::npos || close + 4 >= line.size())
        return false;
    out.zombie = line[close + 2] == 'Z' || line[close + 2] == 'X';
    out.parent = static_cast<pid_t>(std::strtol(buf + close + 4, nullptr, 10));
    return true;
}

std::unordered_map<pid_t, ProcEntry> process_table()
{
    std::unordered_map<pid_t, ProcEntry> table;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return table;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Skips names that are not wholly a positive number, such as "self" or "meminfo".
        if (pid <= 0 || *end != '\0')
            continue;
        ProcEntry entry;
        // A process may vanish between the listing and this read; it is then left out of the
        // table.
        if (read_stat(static_cast<pid_t>(pid), entry))
            table.emplace(static_cast<pid_t>(pid), entry);
    }
    ::closedir(dir);
    return table;
}

bool descends_from(pid_t pid, pid_t ancestor, const std::unordered_map<pid_t, ProcEntry>& table)
{
    // The snapshot is not taken in one instant, so reused pids could form a loop; the table's size
    // bounds the walk. With 50 under 40 and 40 under 10, pid 50 reaches ancestor 10 on the second
    // step.
    for (size_t depth = 0; depth < table.size() && pid > 1; ++depth) {
        auto it = table.find(pid);
        if (it == table.end())
            return false;
        if (it->second.parent == ancestor)
            return true;
        pid = it->second.parent;
    }
    return false;
}

// The attribute is the process's, so scopes on several threads share it.
std::mutex g_scope_mutex;
int g_scopes = 0;
// The setting found by the first scope, put back when the last one ends; scopes in between only
// change the count.
int g_previous = 0;

} // namespace

SubreaperScope::SubreaperScope()
{
    std::lock_guard lock(g_scope_mutex);
    if (g_scopes++ == 0) {
        ::prctl(PR_GET_CHILD_SUBREAPER, &g_previous);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
}

SubreaperScope::~SubreaperScope()
{
    std::lock_guard lock(g_scope_mutex);
    if (--g_scopes == 0)
        ::prctl(PR_SET_CHILD_SUBREAPER, g_previous);
}

void before_group_kill(pid_t) {}

// The child is passed as the one to keep, so its exit status stays available to the code that
// waits for it.
void after_group_kill(pid_t child) { end_descendants(child); }

void end_descendants(pid_t keep)
{
    using clock = std::chrono::steady_clock;
    const pid_t self = ::getpid();
    // A process with a kill pending can no longer fork, so this settles in a few rounds; the
    // bound only guards against a tree we cannot kill (another user's setuid program).
    const auto give_up = clock::now() + std::chrono::seconds(2);
    for (;;) {
        auto table = process_table();
        bool running = false;
        for (const auto& [pid, entry] : table) {
            if (pid == self || !descends_from(pid, self, table))
                continue;
            if (!entry.zombie) {
                ::kill(pid, SIGKILL);
                // A process just killed still counts as running, so another round checks that it
                // is gone and picks up children it left behind.
                running = true;
            } else if (entry.parent == self && pid != keep) {
                ::waitpid(pid, nullptr, WNOHANG);
            }
        }
        if (!running || clock::now() >= give_up)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace tools::proc
