// The updater as pages call it: check (answers a handle of the offered update or null),
// download, install, and both in one step. The work runs on the shell's background tasks;
// progress reaches the calling window as UPDATER_PROGRESS_EVENT events before the answer.

#include "updater/updater.h"

#include "core/args.h"
#include "dispatch/deps.h"
#include "shell/shell.h"
#include "shell_config/shell_operations.h"

namespace qv::updater {

namespace {

// At most one progress event per this many bytes, besides the first and the last.
constexpr uint64_t PROGRESS_STEP = 256 * 1024;

void drop_dir(const std::optional<std::filesystem::path>& dir)
{
    // Failures to delete are ignored: this is clean-up, and the step's own outcome is what the
    // page is told.
    if (!dir)
        return;
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
}

// An update that a check offered, and once fetched and checked, the file and its work folder.
// Read and changed under the shell's resource lock.
struct PendingUpdate final : shell::Shell::HeldResource {
    // Made by check with the offer alone; a download adds the folder and the file, and a finished
    // or failed install clears them again.
    explicit PendingUpdate(Offer o) : offer(std::move(o)) {}
    Offer offer;
    std::optional<std::filesystem::path> work_dir;
    // Set only from a download that passed its signature check, so its presence is what allows an
    // install.
    std::optional<std::filesystem::path> file;
    // True from the moment add_step hands the update to a step until Step::finish. While it is set
    // a second step is refused.
    bool busy = false;
    // A fetched update that is let go takes its download with it (a running one cleans up itself).
    void close() override
    {
        if (!busy)
            drop_dir(work_dir);
    }
};

void refuse(const shell::CommandReply& reply, const std::string& text) { reply(std::unexpected(OrderedJson(text))); }

void answer(const shell::CommandReply& reply, const Result<void>& outcome)
{
    if (outcome)
        reply(OrderedJson(nullptr));
    else
        refuse(reply, outcome.error().message);
}

OrderedJson offer_answer(uint32_t rid, const Offer& offer)
{
    // There is no answer with "available" false: when nothing is offered, check answers null
    // instead. An empty date is sent as null, so a page need not tell an empty text from a date.
    return {{"rid", rid},
            {"available", true},
            {"currentVersion", offer.current_version},
            {"version", offer.version},
            {"date", offer.date.empty() ? OrderedJson(nullptr) : OrderedJson(offer.date)},
            {"body", offer.notes}};
}

void check(shell::Shell& shell, const std::string& command, const Json& args, const shell::CommandReply& reply)
{
    ArgDecoder decoder(command, args);
    auto timeout = decoder.opt_u64("timeout");
    if (!timeout)
        return refuse(reply, timeout.error().message);
    // Without a timeout from the page the check gets 15 seconds for each endpoint.
    auto ms = std::chrono::milliseconds(timeout->value_or(15000));
    // The reply is captured by copy because the task outlives this call. The shell is captured by
    // reference and so must outlive its background tasks.
    auto started = shell.run_in_background("qv-update-check", [&shell, ms, reply](const StopToken&) {
        auto found = updater::check(configured_settings(), ms);
        if (!found)
            return refuse(reply, found.error().message);
        if (!*found)
            return reply(OrderedJson(nullptr));
        // The offer is kept in the shell and the page gets only its number, so a later download
        // uses the URL and signature that were checked and not values sent by the page.
        auto rid = shell.keep_resource(std::make_shared<PendingUpdate>(**found));
        reply(offer_answer(rid, **found));
    });
    // If the task did not start, its function never ran, so this is the only reply.
    if (!started)
        refuse(reply, started.error().message);
}

// One download, install or both of the pending update `rid`, on its background task.
class Step {
public:
    // Works on its own copy of the pending update, so a long download or install does not hold the
    // resource lock. The kept update is touched only when the step is handed out and in finish.
    Step(shell::Shell& shell, uint32_t rid, PendingUpdate pending, std::string window, bool fetch, bool put_in_place)
        : m_shell(shell), m_rid(rid), m_pending(std::move(pending)), m_window(std::move(window)), m_fetch(fetch),
          m_put_in_place(put_in_place)
    {
    }

    void run(const StopToken& stop, const shell::CommandReply& reply)
    {
        auto settings = configured_settings();
        if (m_fetch) {
            if (auto fetched = fetch(settings, stop); !fetched)
                return answer(reply, finish(std::unexpected(fetched.error()), false));
        }
        // A download alone leaves the file with the handle for a later install.
        if (!m_put_in_place)
            return answer(reply, finish({}, true));
        // The file is there: either fetch has just set it, or add_step refused an install without
        // one. It is not kept whatever the outcome, so after a failed install the page has to
        // download again.
        answer(reply, finish(install(settings, *m_pending.file), false));
    }

    // The step could not start: the handle is free again.
    void fail(const Error& error, const shell::CommandReply& reply) { answer(reply, finish(std::unexpected(error), false)); }

private:
    void progress_event(std::string_view event, Json data)
    {
        (void)m_shell.emit_to(m_window, shell_config::UPDATER_PROGRESS_EVENT,
                              Json {{"rid", m_rid}, {"event", event}, {"data", std::move(data)}});
    }

    Result<void> fetch(const Settings& settings, const StopToken& stop)
    {
        // A repeated download starts afresh: the earlier folder and file go before a new work
        // folder is made, so a failure from here on leaves no older file to install.
        drop_dir(m_pending.work_dir);
        m_pending.file.reset();
        m_pending.work_dir = TRY(make_work_dir(settings));
        uint64_t unsent = 0;
        Progress progress;
        progress.started = [&](uint64_t length) {
            progress_event("Started", {{"contentLength", length ? Json(length) : Json(nullptr)}});
        };
        // Small chunks are added up. With chunks of 100 KiB the third brings the sum to 307200
        // bytes, past the step of 262144, and one event reports all of them.
        progress.chunk = [&](uint64_t length) {
            unsent += length;
            if (unsent >= PROGRESS_STEP) {
                progress_event("Progress", {{"chunkLength", unsent}});
                unsent = 0;
            }
        };
        progress.finished = [&] {
            // Sends the rest below one step, so that the chunk lengths a page has added up equal
            // the bytes received when "Finished" arrives.
            if (unsent > 0)
                progress_event("Progress", {{"chunkLength", unsent}});
            unsent = 0;
            progress_event("Finished", Json::object());
        };
        m_pending.file = TRY(download(settings, m_pending.offer, *m_pending.work_dir, progress, stop));
        return {};
    }

    // The handle takes the step's outcome; a handle released meanwhile keeps nothing: its
    // download goes too.
    Result<void> finish(Result<void> outcome, bool keep_file)
    {
        // With keep_file the work folder passes to the held update, whose close removes it later.
        // In the other cases it is deleted here and the handle keeps just its offer, ready for
        // another try.
        m_shell.with_held_resource(m_rid, [&](shell::Shell::HeldResource* resource) {
            // Null when the id no longer names a pending update, as after the page released it
            // during the step.
            auto* held = dynamic_cast<PendingUpdate*>(resource);
            if (held) {
                held->busy = false;
                held->work_dir = keep_file ? m_pending.work_dir : std::nullopt;
                held->file = keep_file ? m_pending.file : std::nullopt;
            }
            if (!keep_file || !held)
                drop_dir(m_pending.work_dir);
        });
        return outcome;
    }

    shell::Shell& m_shell;
    uint32_t m_rid;
    PendingUpdate m_pending;
    std::string m_window;
    bool m_fetch;
    bool m_put_in_place;
};

void add_step(shell::Shell& shell, std::string_view name, bool fetch, bool put_in_place)
{
    shell.add_operation(name, [&shell, fetch, put_in_place](const std::string& command, Json args,
                                                            const shell::CommandCaller& caller, shell::CommandReply reply) {
        auto rid = ArgDecoder(command, args).u32("rid");
        if (!rid)
            return refuse(reply, rid.error().message);
        std::optional<PendingUpdate> pending;
        std::string refusal;
        // The checks and the setting of `busy` happen in one locked call, so of two calls for the
        // same update only one gets it. The copy is taken there too, before anything else can
        // change the update.
        shell.with_held_resource(*rid, [&](shell::Shell::HeldResource* resource) {
            auto* found = dynamic_cast<PendingUpdate*>(resource);
            if (!found)
                refusal = fmt::format("resource id {} is invalid", *rid);
            else if (found->busy)
                refusal = "this update is already being downloaded or installed";
            else if (!fetch && !found->file)
                refusal = "the update has not been downloaded yet";
            if (!refusal.empty())
                return;
            found->busy = true;
            pending = *found;
        });
        if (!pending)
            return refuse(reply, refusal);
        // Shared, because the task needs the step and so does the failure path below when the task
        // does not start.
        auto step = std::make_shared<Step>(shell, *rid, std::move(*pending), caller.window_label, fetch, put_in_place);
        auto started = shell.run_in_background("qv-update", [step, reply](const StopToken& stop) { step->run(stop, reply); });
        // Goes through the step and not a plain refusal, since `busy` is already set and the
        // handle would otherwise refuse each later call.
        if (!started)
            step->fail(started.error(), reply);
    });
}

} // namespace

void UpdaterFeature::register_commands(dispatch::Registry&, const dispatch::Deps& deps) { add_operations(deps.shell); }

Result<void> UpdaterFeature::start(dispatch::StartContext&)
{
    // Nothing is reported if the old folder cannot be removed, so left-over files do not keep the
    // program from starting. The next install tries again.
    remove_previous(configured_settings().install_dir);
    return {};
}

void add_operations(shell::Shell& shell)
{
    shell.add_operation(shell_config::OP_UPDATER_CHECK, [&shell](const std::string& command, Json args, const shell::CommandCaller&,
                                                                 shell::CommandReply reply) { check(shell, command, args, reply); });
    // The two flags are fetch and put_in_place. Install alone needs an earlier download on the
    // same handle; the combined operation fetches anew even if a file is already there.
    add_step(shell, shell_config::OP_UPDATER_DOWNLOAD, true, false);
    add_step(shell, shell_config::OP_UPDATER_INSTALL, false, true);
    add_step(shell, shell_config::OP_UPDATER_DOWNLOAD_AND_INSTALL, true, true);
}

} // namespace qv::updater
