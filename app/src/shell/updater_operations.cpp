// The updater as pages call it: check (answers a handle of the offered update or null),
// download, install, and both in one step. The work runs on a thread of its own; progress
// reaches the calling window as UPDATER_PROGRESS_EVENT events before the answer.

#include <thread>

#include "shell_config/shell_operations.h"
#include "core/args.h"
#include "core/thread.h"
#include "shell/operations.h"

namespace qv::shell {

namespace {

// At most one progress event per this many bytes, besides the first and the last.
constexpr uint64_t PROGRESS_STEP = 256 * 1024;

void drop_dir(const std::optional<std::filesystem::path>& dir)
{
    if (!dir)
        return;
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
}

} // namespace

void Shell::add_updater_operations()
{
    Operations& ops = *m_operations;
    auto refuse = [](const CommandReply& reply, const std::string& text) { reply(std::unexpected(OrderedJson(text))); };

    m_bridge->add_operation(std::string(shell_config::OP_UPDATER_CHECK), bridge::Handler([&ops, refuse](const std::string& command, Json args,
                                                                                                    const CommandCaller&, CommandReply reply) {
        ArgDecoder decoder(command, args);
        auto timeout = decoder.opt_u64("timeout");
        if (!timeout)
            return refuse(reply, timeout.error().message);
        auto ms = std::chrono::milliseconds(timeout->value_or(15000));
        std::thread([&ops, ms, reply]() {
            set_current_thread_name("qv-update-check");
            auto settings = updater::configured_settings();
            auto found = updater::check(settings, ms);
            if (!found) {
                reply(std::unexpected(OrderedJson(found.error().message)));
                return;
            }
            if (!*found) {
                reply(OrderedJson(nullptr));
                return;
            }
            auto offer = **found;
            uint32_t rid;
            {
                std::lock_guard lock(ops.mutex);
                rid = ops.next_id++;
                ops.resources.emplace(rid, PendingUpdate {offer, {}, {}, false});
            }
            reply(OrderedJson {{"rid", rid},
                               {"available", true},
                               {"currentVersion", offer.current_version},
                               {"version", offer.version},
                               {"date", offer.date.empty() ? OrderedJson(nullptr) : OrderedJson(offer.date)},
                               {"body", offer.notes}});
        }).detach();
    }));

    // download, install or both, for the pending update `rid`.
    auto add_step = [this, &ops, refuse](std::string_view name, bool fetch, bool put_in_place) {
        m_bridge->add_operation(std::string(name), bridge::Handler([this, &ops, refuse, fetch, put_in_place](
                                                                       const std::string& command, Json args,
                                                                       const CommandCaller& caller, CommandReply reply) {
            ArgDecoder decoder(command, args);
            auto rid = decoder.u32("rid");
            if (!rid)
                return refuse(reply, rid.error().message);
            PendingUpdate pending;
            {
                std::lock_guard lock(ops.mutex);
                auto it = ops.resources.find(*rid);
                auto* found = it == ops.resources.end() ? nullptr : std::get_if<PendingUpdate>(&it->second);
                if (!found)
                    return refuse(reply, fmt::format("resource id {} is invalid", *rid));
                if (found->busy)
                    return refuse(reply, "this update is already being downloaded or installed");
                if (!fetch && !found->file)
                    return refuse(reply, "the update has not been downloaded yet");
                found->busy = true;
                pending = *found;
            }
            std::string window = caller.window_label;
            uint32_t id = *rid;
            std::thread([this, &ops, pending = std::move(pending), window, id, fetch, put_in_place, reply]() mutable {
                set_current_thread_name("qv-update");
                auto settings = updater::configured_settings();
                auto progress_event = [&](std::string_view event, OrderedJson data) {
                    (void)emit_to(window, shell_config::UPDATER_PROGRESS_EVENT,
                                  Json::parse(OrderedJson {{"rid", id}, {"event", event}, {"data", std::move(data)}}.dump()));
                };
                auto finish = [&](Result<void> outcome, bool keep_file) {
                    std::lock_guard lock(ops.mutex);
                    auto it = ops.resources.find(id);
                    auto* held = it == ops.resources.end() ? nullptr : std::get_if<PendingUpdate>(&it->second);
                    if (held) {
                        held->busy = false;
                        if (keep_file) {
                            held->work_dir = pending.work_dir;
                            held->file = pending.file;
                        } else {
                            held->work_dir.reset();
                            held->file.reset();
                        }
                    }
                    // A handle released meanwhile keeps nothing: its download goes too.
                    if (!keep_file || !held)
                        drop_dir(pending.work_dir);
                    if (outcome)
                        reply(OrderedJson(nullptr));
                    else
                        reply(std::unexpected(OrderedJson(outcome.error().message)));
                };
                if (fetch) {
                    drop_dir(pending.work_dir);
                    pending.file.reset();
                    auto dir = updater::make_work_dir(settings);
                    if (!dir)
                        return finish(std::unexpected(dir.error()), false);
                    pending.work_dir = *dir;
                    uint64_t unsent = 0;
                    updater::Progress progress;
                    progress.started = [&](uint64_t length) {
                        progress_event("Started", {{"contentLength", length ? OrderedJson(length) : OrderedJson(nullptr)}});
                    };
                    progress.chunk = [&](uint64_t length) {
                        unsent += length;
                        if (unsent >= PROGRESS_STEP) {
                            progress_event("Progress", {{"chunkLength", unsent}});
                            unsent = 0;
                        }
                    };
                    progress.finished = [&] {
                        if (unsent > 0)
                            progress_event("Progress", {{"chunkLength", unsent}});
                        unsent = 0;
                        progress_event("Finished", OrderedJson::object());
                    };
                    auto file = updater::download(settings, pending.offer, *dir, progress);
                    if (!file)
                        return finish(std::unexpected(file.error()), false);
                    pending.file = *file;
                }
                if (!put_in_place)
                    return finish({}, true);
                auto installed = updater::install(settings, *pending.file);
                finish(installed, false);
            }).detach();
        }));
    };
    add_step(shell_config::OP_UPDATER_DOWNLOAD, true, false);
    add_step(shell_config::OP_UPDATER_INSTALL, false, true);
    add_step(shell_config::OP_UPDATER_DOWNLOAD_AND_INSTALL, true, true);
}

} // namespace qv::shell
