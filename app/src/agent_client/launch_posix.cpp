#include "agent_client/launch.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/atomic_file.h"
#include "core/env.h"
#include "core/file_lock.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/resources.h"
#include "core/text.h"
#include "core/utf8.h"

namespace qv::agent_client {

namespace stdfs = std::filesystem;

namespace {

bool regular_file(const stdfs::path& p)
{
    std::error_code ec;
    return stdfs::is_regular_file(p, ec);
}

// Not writable by group-less others and owned by the user or root: a file there cannot have
// been planted by another account.
bool trusted(const stdfs::path& p)
{
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return false;
    if (st.st_mode & S_IWOTH)
        return false;
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

bool trusted_candidate(const stdfs::path& file) { return trusted(file) && trusted(file.parent_path()); }

std::string join_paths(const std::vector<stdfs::path>& paths)
{
    std::string out;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i)
            out += ", ";
        out += paths[i].string();
    }
    return out;
}

Result<void> system_fail(std::string context, int err)
{
    Error e;
    e.message = fmt::format("{}: {}", context, text::os_error(err));
    e.os_error = err;
    return std::unexpected(std::move(e));
}

} // namespace

std::optional<stdfs::path> which(std::string_view name)
{
    auto path = env::get("PATH");
    if (!path)
        return std::nullopt;
    std::string_view rest = *path;
    while (true) {
        auto colon = rest.find(':');
        auto entry = rest.substr(0, colon);
        // An empty or relative entry would mean the current directory: never search it.
        if (!entry.empty() && entry.front() == '/') {
            auto candidate = stdfs::path(std::string(entry)) / std::string(name);
            if (regular_file(candidate))
                return candidate;
        }
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

ProgramSearch search_companion(std::string_view name, const std::optional<stdfs::path>& exe)
{
    ProgramSearch s;
    std::string n(name);
    if (auto r = env::get(RESOURCES_DIR_ENV); r && utf8::is_valid(*r)) {
        s.candidates.push_back(stdfs::path(*r) / n);
        s.candidates.push_back(stdfs::path(*r) / "bin" / n);
    }
    if (exe && exe->has_parent_path()) {
        auto d = exe->parent_path();
        s.candidates.push_back(d / n);
        s.candidates.push_back(d / "bin" / n);
        s.candidates.push_back(d / "resources" / n);
        for (auto a = d;; a = a.parent_path()) {
            auto c = a / "resources" / n;
            if (regular_file(c) && trusted_candidate(c))
                s.candidates.push_back(c);
            if (!a.has_parent_path() || a.parent_path() == a)
                break;
        }
    }
    for (const auto& c : s.candidates) {
        if (regular_file(c)) {
            s.found = c;
            break;
        }
    }
    return s;
}

Result<stdfs::path> resolve_worker_path_from(const std::optional<stdfs::path>& exe)
{
    if (auto v = env::get("QV_AGENT_WORKER"); v && utf8::is_valid(*v)) {
        if (!v->empty() && regular_file(*v))
            return stdfs::path(*v);
        return failf("QV_AGENT_WORKER is set but does not point to a file: {}", *v);
    }
    auto s = search_companion(WORKER_PROGRAM, exe);
    if (s.found)
        return *s.found;
    if (auto hit = which(WORKER_PROGRAM))
        return *hit;
    return failf("could not find the {} worker binary. Looked in: {}", WORKER_PROGRAM, join_paths(s.candidates));
}

Result<uint32_t> spawn_worker_detached(const RunRequest& request, const stdfs::path& worker)
{
    auto dir = run_dir(request.run_id);
    // The run folder holds the run's token: private, and so is the way to it.
    if (auto made = fs::ensure_dir(dir, fs::PRIVATE_DIR_MODE); !made)
        return failf("creating run dir {}: {}", dir.string(), made.error().message);
    if (::chmod(dir.c_str(), 0700) != 0) {
        TRY(system_fail(fmt::format("chmod 700 {}", dir.string()), errno));
    }
    auto meta = dir / "meta.json";
    // Only the worker started next reads it, and a crash of the system ends that worker too: the
    // rename alone keeps a reader from seeing half a file.
    if (auto w = fs::write_file_atomic_locked(meta, meta_json_text(request), fs::PRIVATE_FILE_MODE, fs::Durability::InPlace); !w)
        return failf("writing {}: {}", meta.string(), w.error().message);

    proc::SpawnOptions opts;
    opts.program = worker.string();
    opts.args = { "--run-dir", dir.string() };
    opts.env = env::child_environment(worker_environment(request));
    opts.stdin_mode = proc::Stdio::Null;
    opts.stdout_mode = proc::Stdio::Null;
    opts.stderr_mode = proc::Stdio::Null;
    opts.new_session = true;
    // Collects the worker's exit in the background, so it never lingers as a zombie.
    opts.on_exit = [](proc::ExitStatus) { };
    auto child = proc::spawn(std::move(opts));
    if (!child)
        return failf("spawning worker {}: {}", worker.string(), child.error().message);
    return static_cast<uint32_t>((*child)->pid());
}

} // namespace qv::agent_client
