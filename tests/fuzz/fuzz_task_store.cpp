// tasks.json and sync_state.json as found on disk: a list that loads (strictly, or through the
// migration of older forms) saves and loads again as the same list, a sync state reads back as
// itself, and a refusal is the store's own text.
#include <string>

#include "fuzz_check.h"
#include "scratch_dir.h"
#include "tasks/task_store.h"

using qv::fuzz::check;
namespace fs = std::filesystem;

namespace {

const fs::path& folder()
{
    static const fs::path dir = qv::fuzz::scratch_dir("tasks");
    return dir;
}

void tasks(std::string_view text)
{
    auto path = folder() / "tasks.json";
    qv::fuzz::write_file(path, text);
    auto loaded = qv::tasks::load_tasks(path, qv::system_clock());
    if (!loaded) {
        qv::fuzz::check_error(
            loaded.error().message, { "Failed to read ", "Failed to parse " }, "task list error text");
        return;
    }
    // A migrated list was written back: it now loads strictly, as the same list.
    auto rendered = qv::tasks::render_tasks(*loaded);
    check(qv::tasks::save_tasks(path, *loaded).has_value(), "a loaded list does not save");
    auto again = qv::tasks::load_tasks(path, qv::system_clock());
    check(again.has_value(), "a saved list does not load");
    check(qv::tasks::render_tasks(*again) == rendered, "a saved list loads as another list");
}

void sync_state(std::string_view text)
{
    auto tasks_path = folder() / "tasks.json";
    qv::fuzz::write_file(qv::tasks::sync_state_path_for(tasks_path), text);
    auto state = qv::tasks::load_sync_state_for(tasks_path);
    if (!state) {
        qv::fuzz::check_error(
            state.error().message, { "reading sync state from ", "decoding sync_state.json" }, "sync state error text");
        return;
    }
    check(qv::tasks::save_sync_state_for(tasks_path, *state).has_value(), "a sync state does not save");
    auto again = qv::tasks::load_sync_state_for(tasks_path);
    check(again && again->last_sync == state->last_sync, "a saved sync state reads as another");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = qv::fuzz::text_of(data, size);
    tasks(text);
    sync_state(text);
    return 0;
}
