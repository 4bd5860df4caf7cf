#include "support/children.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <dirent.h>
#include <unistd.h>

#include <fmt/format.h>

namespace qv::testing {

int zombie_children()
{
    int count = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    while (auto* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::ifstream stat(fmt::format("/proc/{}/stat", e->d_name));
        std::string line;
        std::getline(stat, line);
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
    std::multiset<std::string> names;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return names;
    while (auto* e = ::readdir(tasks)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        std::ifstream comm(fmt::format("/proc/self/task/{}/comm", e->d_name));
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    ::closedir(tasks);
    return names;
}

} // namespace qv::testing
