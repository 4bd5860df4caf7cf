/*
 * Prepares on disk what a built agent program expects to find, runs the program to its end and
 * hands back its exit code and both output streams. Failed reads and failed starts come back as
 * ordinary values (a placeholder text, status -1), so they show up in a test as a failed
 * comparison.
 */
#pragma once
// Shared by the agent program tests: run folders with a meta.json, the stand-in client in a
// resources folder, and a run of a built program with a given environment.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/atomic_file.h"
#include "core/env.h"
#include "core/json.h"
#include "core/process.h"
#include "support/paths.h"

namespace qv::agent::testing {

inline std::string slurp(const std::filesystem::path& p)
{
    auto r = qv::fs::read_file(p);
    return r ? *r : std::string("<unreadable>");
}

inline mode_t mode_of(const std::filesystem::path& p)
{
    // Zeroed first, so a path that stat cannot examine gives mode 0.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Drops the file type and keeps the permission, set-id and sticky bits, so a folder compares
    // equal to plain 0700.
    return st.st_mode & 07777;
}

inline OrderedJson meta_for(int64_t run_id, std::string base_url, std::string jwt = "tok-123")
{
    OrderedJson m = OrderedJson::object();
    m["run_id"] = run_id;
    m["task_id"] = 42;
    m["task_local_id"] = nullptr;
    m["prompt"] = "the prompt";
    m["model_id"] = nullptr;
    m["base_url"] = std::move(base_url);
    m["jwt"] = std::move(jwt);
    m["scheduled_for"] = "2026-12-31T10:00:00Z";
    m["device_id"] = "qv-test";
    return m;
}

// A run folder (0700) with meta.json (0600).
inline std::filesystem::path make_run_dir(const std::filesystem::path& dir, const std::string& meta_text)
{
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    (void)qv::fs::write_file_atomic(dir / "meta.json", meta_text, 0600);
    return dir;
}

// A resources folder holding the stand-in client as "qvane".
inline std::filesystem::path make_resources(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(qv::testing::program("qv-stand-in-qvane"), dir / "qvane",
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod((dir / "qvane").c_str(), 0755);
    return dir;
}

struct Ran {
    int status = -1;
    std::string out, err;
};

// Status -1 has two sources: the run itself failed, and then err holds the reason in place of the
// program's own output, or the program ended without an exit code.
inline Ran run_program(const std::string& name, std::vector<std::string> args, std::map<std::string, std::string> env,
                       std::vector<std::string> removed = {}, std::chrono::seconds limit = std::chrono::seconds(120))
{
    proc::SpawnOptions o;
    o.program = qv::testing::program(name).string();
    o.args = std::move(args);
    o.env = env::child_environment(env, removed);
    auto out = proc::run_capture(std::move(o), std::chrono::milliseconds(limit));
    if (!out)
        return Ran { -1, "", out.error().message };
    return Ran { out->status.code.value_or(-1), out->stdout_text, out->stderr_text };
}

} // namespace qv::agent::testing
