// The command bridge on the GTK side: a page's postMessage handed to the bridge's lane (and,
// for a small synchronous command, answered right away), the answers sent back to the very
// document that called, and the events delivered to the pages that may hear them.

#include <cstring>

#include "bridge/bridge.h"
#include "core/json.h"
#include "shell/gtk/bridge_scripts.h"
#include "shell/gtk/shell_impl.h"
#include "shell_config/permissions.h"
#include "shell_config/shell_config.h"

namespace qv::shell::gtk {
namespace {

std::string take_string(char* text)
{
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Run in the bridge's own world with the arguments origin and text.
constexpr std::string_view DELIVER_EVENT = "window.__qvDeliver && window.__qvDeliver(origin, text);";

} // namespace

std::string event_text(std::string_view event, const Json& payload)
{
    return dump_compact(Json {{"event", event}, {"payload", payload}});
}

PendingReply::PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
    : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c)))
{
}

PendingReply::~PendingReply()
{
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
}

void PendingReply::send(const std::string& text)
{
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

void GtkShell::Impl::answer(uint64_t id, std::string text)
{
    {
        std::lock_guard lock(queue_mutex);
        if (awaited && awaited->id == id) {
            awaited->text = std::move(text);
            awaited->changed = true;
            queue_cv.notify_all();
            return;
        }
    }
    post(
        [this, id, text = std::move(text)] {
            auto it = replies.find(id);
            if (it == replies.end())
                return;
            it->second->send(text);
            replies.erase(it);
        },
        true);
}

void GtkShell::Impl::call_read(uint64_t id)
{
    std::lock_guard lock(queue_mutex);
    if (awaited && awaited->id == id) {
        awaited->read = true;
        awaited->changed = true;
        queue_cv.notify_all();
    }
}

gboolean GtkWin::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    static_cast<GtkWin*>(data)->handle_bridge_message(value, reply);
    return TRUE;
}

// Longest the GUI thread waits for a synchronous command's answer before it goes back to
// its loop and lets the answer come through the queue; the first part of it on the CPU, since
// a small command answers sooner than a sleeping thread is woken.
constexpr auto ANSWER_WAIT = std::chrono::microseconds(2000);
constexpr auto ANSWER_SPIN = std::chrono::microseconds(100);

std::optional<std::string> GtkShell::Impl::call_and_wait(const std::string& label, std::string url, std::string text,
                                                         uint64_t id)
{
    auto& bridge = command_bridge();
    AwaitedAnswer wait {.id = id};
    bool waiting = bridge.idle();
    if (waiting) {
        std::lock_guard lock(queue_mutex);
        waiting = queue.empty() && !stopped;
        if (waiting)
            awaited = &wait;
    }
    bridge.receive(
        label, std::move(url), std::move(text), [this, id](std::string answer) { this->answer(id, std::move(answer)); },
        [this, id] { call_read(id); });
    if (!waiting)
        return std::nullopt;
    auto start = std::chrono::steady_clock::now();
    while (!wait.changed.load(std::memory_order_acquire) && std::chrono::steady_clock::now() - start < ANSWER_SPIN) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    std::unique_lock lock(queue_mutex);
    queue_cv.wait_until(lock, start + ANSWER_WAIT, [&] { return wait.text || wait.read || !queue.empty() || stopped; });
    awaited = nullptr;
    return std::move(wait.text);
}

void GtkWin::handle_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply)
{
    // [address stamped by the bridge's own world, the page's call as JSON text]; the bridge
    // reads the call on its lane and answers anything it cannot read.
    std::string url, text;
    if (jsc_value_is_array(value)) {
        JSCValue* first = jsc_value_object_get_property_at_index(value, 0);
        JSCValue* second = jsc_value_object_get_property_at_index(value, 1);
        if (jsc_value_is_string(first) && jsc_value_is_string(second)) {
            url = take_string(jsc_value_to_string(first));
            // Converted once, with the room the reader needs to read it where it is.
            if (char* call = jsc_value_to_string(second)) {
                size_t size = std::strlen(call);
                text.reserve(size + bridge::CALL_TEXT_PADDING);
                text.assign(call, size);
                g_free(call);
            }
        }
        g_object_unref(first);
        g_object_unref(second);
    }
    // The reply object stays on the GUI thread; the command side only carries its number.
    uint64_t id = ++m_impl.next_reply;
    auto pending = std::make_unique<PendingReply>(reply, jsc_value_get_context(value));
    if (auto answer = m_impl.call_and_wait(m_options.label, std::move(url), std::move(text), id)) {
        pending->send(*answer);
        return;
    }
    m_impl.replies.emplace(id, std::move(pending));
}

void GtkWin::deliver(const std::string& origin, const std::string& text)
{
    if (!m_view)
        return;
    // The text goes as an argument, not spelt into a script: it is not encoded a second time.
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "origin", g_variant_new_string(origin.c_str()));
    g_variant_builder_add(&args, "{sv}", "text", g_variant_new_string(text.c_str()));
    webkit_web_view_call_async_javascript_function(m_view, DELIVER_EVENT.data(), static_cast<gssize>(DELIVER_EVENT.size()),
                                                   g_variant_builder_end(&args), std::string(BRIDGE_WORLD).c_str(), nullptr,
                                                   nullptr, nullptr, nullptr);
}

void GtkShell::Impl::deliver_event(std::string_view only_label, const std::string& text)
{
    std::vector<std::shared_ptr<GtkWin>> targets;
    {
        std::lock_guard lock(windows_mutex);
        for (auto& [label, win] : windows)
            if (only_label.empty() || label == only_label)
                targets.push_back(win);
    }
    for (auto& win : targets) {
        std::string uri = win->current_uri();
        // Only documents that may listen hear the event; the page half checks the origin again
        // in case the window has moved on by the time the script runs.
        if (!shell_config::check_access(shell_config::OP_EVENT_LISTEN, win->label(), uri))
            continue;
        win->deliver(shell_config::origin_of(uri), text);
    }
}

} // namespace qv::shell::gtk
