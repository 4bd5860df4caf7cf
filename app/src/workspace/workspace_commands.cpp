/*
 * Binds the workspace command names to the functions that do the work and turns their results into
 * replies. The handlers hold almost no logic: decoded arguments go straight to the file browser,
 * memory or attachment functions, and an error's message becomes the reply's error text. Sending
 * attachments is the exception, as it answers through a callback and also opens the chat.
 */
#include "workspace/workspace.h"

#include "core/clock.h"
#include "core/log.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "workspace/attachments.h"
#include "workspace/commands.h"
#include "dispatch/reply.h"
#include "workspace/file_browser.h"
#include "workspace/memory_files.h"

namespace qv::workspace {
namespace {

using dispatch::ArmResult;
using dispatch::Call;
using dispatch::array_of;
using dispatch::reply;

void register_file_browser(dispatch::Registry& registry)
{
    // The roots the local file tools are held to, so the browser offers nothing they refuse.
    registry.add(UI_LIST_ALLOWED_ROOTS, [](Call&) -> ArmResult { return OrderedJson(list_allowed_roots()); });
    registry.add(UI_LIST_DIR, [](Call&, const PathArgs& a) -> ArmResult {
        return reply(list_dir(a.path));
    });
    // An absent max_bytes is passed on as absent, which leaves the choice of limit to read_file.
    registry.add(UI_READ_FILE, [](Call&, const ReadFileArgs& a) -> ArmResult {
        return reply(read_file(a.path, a.max_bytes));
    });
    registry.add(UI_READ_IMAGE, [](Call&, const PathArgs& a) -> ArmResult {
        return reply(read_image(a.path));
    });
    registry.add(UI_OPEN_EXTERNALLY, [](Call&, const PathArgs& a) -> ArmResult {
        return reply(open_externally(a.path));
    });
}

void register_memory_files(dispatch::Registry& registry)
{
    registry.add(LIST_MEMORY_FILES, [](Call&) -> ArmResult {
        auto list = list_memory_files();
        // The error is unwrapped by hand because array_of takes the list itself, not a Result.
        if (!list)
            return dispatch::err_text(list.error().message);
        return array_of(*list);
    });
    registry.add(READ_MEMORY_FILE, [](Call&, const PathArgs& a) -> ArmResult {
        auto content = read_memory_file(a.path);
        if (!content)
            return dispatch::err_text(content.error().message);
        return OrderedJson(*content);
    });
    registry.add(WRITE_MEMORY_FILE, [](Call&, const WriteMemoryFileArgs& a) -> ArmResult {
        return reply(write_memory_file(a.path, a.content));
    });
    registry.add(OPEN_DATA_FOLDER, [](Call&) -> ArmResult { return reply(open_data_folder()); });
}

// `open_chat` is kept by reference in the send handler, so it must live as long as the registered
// command can be called. Passing a temporary here would leave that handler with a dangling
// reference.
void register_attachments(dispatch::Registry& registry, const OpenChat& open_chat)
{
    // The staging time comes from the clock in the call's dependencies, so a substituted clock
    // decides it.
    registry.add(STAGE_ATTACHMENT, [](Call& call, const StageAttachmentCall& a) -> ArmResult {
        return reply(stage_attachment(a.args, call.deps.clock.epoch_ms()));
    });
    registry.add(LIST_ATTACHMENTS, [](Call&) -> ArmResult { return array_of(list_attachments()); });
    registry.add(REMOVE_ATTACHMENT, [](Call&, const RemoveAttachmentArgs& a) -> ArmResult {
        return reply(remove_attachment(a.id));
    });
    registry.add(CLEAR_ATTACHMENTS, [](Call&) -> ArmResult {
        auto n = clear_attachments();
        if (!n)
            return dispatch::err_text(n.error().message);
        return OrderedJson(*n);
    });
    // This handler answers through `done`, not by returning. Each path must call it exactly once,
    // which is why the empty case returns right after its error.
    registry.add(SEND_ATTACHMENTS_TO_CHAT, [&open_chat](Call& call, const SendAttachmentsArgs& a, std::function<void(ArmResult)> done) {
        auto staged = list_attachments();
        if (staged.empty()) {
            done(dispatch::err_text("no staged attachments to send"));
            return;
        }
        auto message = build_attachment_message(staged, a.user_message);
        // A chat window that fails to open is only logged; the caller still gets the built
        // message. The staged attachments are not cleared here, which is left to the separate
        // clear and remove commands.
        if (auto opened = open_chat(call.app); !opened)
            log::console(fmt::format("didideza_open_window failed: {}", opened.error().message));
        done(OrderedJson(message));
    });
}

} // namespace

// The qualifier is needed: inside the class the member of the same name hides the free function.
// The returned count is dropped on purpose.
void WorkspaceFeature::remove_stale_temporaries(const dispatch::Deps&) { (void)workspace::remove_stale_temporaries(); }

void WorkspaceFeature::register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    register_file_browser(registry);
    register_memory_files(registry);
    register_attachments(registry, m_open_chat);
}

} // namespace qv::workspace
