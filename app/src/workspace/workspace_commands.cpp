#include "workspace/workspace.h"

#include "core/clock.h"
#include "core/log.h"
#include "dispatch/command.h"
#include "dispatch/deps.h"
#include "gateway_lifecycle/navigation.h"
#include "workspace/attachments.h"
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
    registry.add("qv_ui_list_allowed_roots", [](Call&) -> ArmResult { return OrderedJson(list_allowed_roots()); });
    registry.add("qv_ui_list_dir", [](Call& call) -> ArmResult {
        auto path = TRY(call.args.text("path"));
        return reply(list_dir(path));
    });
    registry.add("qv_ui_read_file", [](Call& call) -> ArmResult {
        auto path = TRY(call.args.text("path"));
        auto max = TRY(call.args.opt_u64("maxBytes"));
        return reply(read_file(path, max));
    });
    registry.add("qv_ui_read_image", [](Call& call) -> ArmResult {
        auto path = TRY(call.args.text("path"));
        return reply(read_image(path));
    });
    registry.add("qv_ui_open_externally", [](Call& call) -> ArmResult {
        auto path = TRY(call.args.text("path"));
        return reply(open_externally(path));
    });
}

void register_memory_files(dispatch::Registry& registry)
{
    registry.add("qv_list_memory_files", [](Call&) -> ArmResult {
        auto list = list_memory_files();
        if (!list)
            return dispatch::err_text(list.error().message);
        return array_of(*list);
    });
    registry.add("qv_read_memory_file", [](Call& call) -> ArmResult {
        auto path = TRY(call.args.text("path"));
        auto content = read_memory_file(path);
        if (!content)
            return dispatch::err_text(content.error().message);
        return OrderedJson(*content);
    });
    registry.add("qv_write_memory_file", [](Call& call) -> ArmResult {
        auto path = TRY(call.args.text("path"));
        auto content = TRY(call.args.text("content"));
        return reply(write_memory_file(path, content));
    });
    registry.add("qv_open_data_folder", [](Call&) -> ArmResult { return reply(open_data_folder()); });
}

void register_attachments(dispatch::Registry& registry, gateway_lifecycle::ChatWindow& chat)
{
    registry.add("qv_stage_attachment", [](Call& call) -> ArmResult {
        auto args = TRY(call.args.record<StageAttachmentArgs>("args"));
        return reply(stage_attachment(args, call.deps.clock.epoch_ms()));
    });
    registry.add("qv_list_attachments", [](Call&) -> ArmResult { return array_of(list_attachments()); });
    registry.add("qv_remove_attachment", [](Call& call) -> ArmResult {
        auto id = TRY(call.args.text("id"));
        return reply(remove_attachment(id));
    });
    registry.add("qv_clear_attachments", [](Call&) -> ArmResult {
        auto n = clear_attachments();
        if (!n)
            return dispatch::err_text(n.error().message);
        return OrderedJson(*n);
    });
    registry.add_async("qv_send_attachments_to_chat", [&chat](Call& call, std::function<void(ArmResult)> done) {
        auto user_message = call.args.opt_text("userMessage");
        if (!user_message) {
            done(dispatch::err_text(user_message.error().message));
            return;
        }
        auto staged = list_attachments();
        if (staged.empty()) {
            done(dispatch::err_text("no staged attachments to send"));
            return;
        }
        auto message = build_attachment_message(staged, *user_message);
        if (auto opened = chat.open(call.app); !opened)
            log::console(fmt::format("didideza_open_window failed: {}", opened.error().message));
        done(OrderedJson(message));
    });
}

} // namespace

void WorkspaceFeature::remove_stale_temporaries(const dispatch::Deps&) { (void)workspace::remove_stale_temporaries(); }

void WorkspaceFeature::register_commands(dispatch::Registry& registry, const dispatch::Deps&)
{
    register_file_browser(registry);
    register_memory_files(registry);
    register_attachments(registry, m_chat);
}

} // namespace qv::workspace
