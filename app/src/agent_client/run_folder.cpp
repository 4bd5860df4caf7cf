#include "agent_client/run_folder.h"

#include <string>
#include <system_error>

#include "core/file_lock.h"
#include "shell_config/data_folders.h"

namespace qv::agent_client {

namespace stdfs = std::filesystem;

stdfs::path runs_dir() { return shell_config::data_folder("tasks") / "runs"; }

stdfs::path run_dir(int64_t run_id) { return runs_dir() / std::to_string(run_id); }

bool run_finished(int64_t run_id)
{
    std::error_code ec;
    return stdfs::is_regular_file(run_dir(run_id) / "done", ec);
}

size_t remove_stale_run_temporaries()
{
    size_t removed = 0;
    std::error_code ec;
    for (auto it = stdfs::directory_iterator(runs_dir(), ec); !ec && it != stdfs::directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        // A link among the run folders leads elsewhere: not ours to clean.
        if (!it->is_directory(sec) || it->is_symlink(sec))
            continue;
        for (const char* name : { "meta.json", "result.json", "done" })
            removed += fs::remove_stale_temporaries_of(it->path() / name);
    }
    return removed;
}

} // namespace qv::agent_client
