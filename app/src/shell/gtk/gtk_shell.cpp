#include "shell/gtk/gtk_shell.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "web_assets/assets.h"
#include "shell_config/permissions.h"
#include "shell_config/shell_config.h"
#include "core/json.h"
#include "core/log.h"
#include "core/process.h"
#include "core/text.h"
#include "core/utf8.h"
#include "shell/gtk/bridge_scripts.h"
#include "shell/gtk/desktop.h"
#include "shell/gtk/downloads.h"
#include "shell/link_policy.h"
#include "shell/user_gesture.h"

namespace qv::shell::gtk {

extern const unsigned char DEFAULT_ICON_PNG[];
extern const std::size_t DEFAULT_ICON_PNG_SIZE;

namespace {

// Every window starts with the compiled-in icon; one set from the resources replaces it.
void set_built_in_default_icon()
{
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader)
        return;
    bool read = gdk_pixbuf_loader_write(loader, DEFAULT_ICON_PNG, DEFAULT_ICON_PNG_SIZE, nullptr);
    read = gdk_pixbuf_loader_close(loader, nullptr) && read;
    if (GdkPixbuf* icon = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
        gtk_window_set_default_icon(icon);
    g_object_unref(loader);
}

std::string take_string(char* text)
{
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

constexpr std::string_view LOOP_ENDED = "the event loop has ended";

// Run in the bridge's own world with the arguments origin and text.
constexpr std::string_view DELIVER_EVENT = "window.__qvDeliver && window.__qvDeliver(origin, text);";

// What a page's listeners get, written on the emitting thread so the GUI thread only hands it on.
std::string event_text(std::string_view event, const Json& payload)
{
    return dump_compact(Json {{"event", event}, {"payload", payload}});
}

struct NavigationFacts {
    std::string uri;
    bool gesture = false;
};

NavigationFacts facts_of(WebKitNavigationAction* action)
{
    NavigationFacts out;
    if (WebKitURIRequest* request = webkit_navigation_action_get_request(action)) {
        const char* uri = webkit_uri_request_get_uri(request);
        out.uri = uri ? uri : "";
    }
    // A script's click() is a followed link too; only the web view's own gesture flag counts,
    // and the window's received press decides in the end (UserGesture).
    out.gesture = webkit_navigation_action_is_user_gesture(action);
    return out;
}

// Spends the window's press on one thing; false when the user made none just now.
bool take_gesture(UserGesture& gesture, std::chrono::milliseconds window)
{
    return gesture.take(UserGesture::Clock::now(), window);
}

// Every navigation of a window's web view, its sub-frames' included: own pages and the
// gateway's load; a link the user followed to an http(s) address goes to the system browser,
// once per press; the rest is dropped.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto* gesture = static_cast<UserGesture*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto facts = facts_of(webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    LinkAction action = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? decide_new_view(facts.uri, facts.gesture)
                                                                              : decide_navigation(facts.uri, facts.gesture);
    if (action == LinkAction::Stay) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (action == LinkAction::OpenOutside && take_gesture(*gesture, LINK_GESTURE_WINDOW))
        (void)open_outside(facts.uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// The presses the window receives; the web view handles them after this.
gboolean on_press(GtkWidget*, GdkEvent* event, gpointer data)
{
    auto* gesture = static_cast<UserGesture*>(data);
    auto now = UserGesture::Clock::now();
    if (event->type == GDK_BUTTON_PRESS || event->type == GDK_KEY_PRESS)
        gesture->pressed(now);
    else if (event->type == GDK_BUTTON_RELEASE || event->type == GDK_KEY_RELEASE)
        gesture->released(now);
    return FALSE;
}

// A page that opens an empty window and then sets its address (the terminal's link add-on
// does) gets this hidden web view: no bridge, no window, its one http(s) address handed to the
// system browser, and gone right after or within seconds.
class LinkCatcher {
public:
    static GtkWidget* make(WebKitWebView* opener)
    {
        auto* self = new LinkCatcher;
        WebKitUserContentManager* bare = webkit_user_content_manager_new();
        self->m_view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager", bare,
                                               nullptr));
        g_object_unref(bare);
        g_object_ref_sink(self->m_view);
        g_signal_connect(self->m_view, "decide-policy", G_CALLBACK(on_policy), self);
        g_signal_connect(self->m_view, "create", G_CALLBACK(no_view), nullptr);
        self->m_timeout = g_timeout_add_seconds(10, &LinkCatcher::timed_out, self);
        return self->m_view;
    }

private:
    static GtkWidget* no_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
    {
        auto* self = static_cast<LinkCatcher*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        auto facts = facts_of(webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        if (facts.uri.empty() || facts.uri == "about:blank") {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        if (!self->m_used) {
            self->m_used = true;
            if (opens_outside(facts.uri))
                (void)open_outside(facts.uri);
            if (!self->m_idle)
                self->m_idle = g_idle_add(&LinkCatcher::done, self);
        }
        return TRUE;
    }

    static gboolean done(gpointer data)
    {
        auto* self = static_cast<LinkCatcher*>(data);
        self->m_idle = 0;
        self->end();
        return G_SOURCE_REMOVE;
    }

    static gboolean timed_out(gpointer data)
    {
        auto* self = static_cast<LinkCatcher*>(data);
        self->m_timeout = 0;
        self->end();
        return G_SOURCE_REMOVE;
    }

    void end()
    {
        if (m_idle)
            g_source_remove(m_idle);
        if (m_timeout)
            g_source_remove(m_timeout);
        g_signal_handlers_disconnect_by_data(m_view, this);
        gtk_widget_destroy(m_view);
        g_object_unref(m_view);
        delete this;
    }

    GtkWidget* m_view = nullptr;
    guint m_timeout = 0;
    guint m_idle = 0;
    bool m_used = false;
};

} // namespace

class GtkWin;

// A pending answer of the page's postMessage; only touched on the GUI thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c)))
    {
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply()
    {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    void send(const std::string& text)
    {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

struct GtkShell::Impl {
    GtkShell& shell;
    Options options;
    std::thread::id gui_thread = std::this_thread::get_id();

    WebKitWebsiteDataManager* data_manager = nullptr;
    WebKitWebContext* web_context = nullptr;
    GMainLoop* loop = nullptr;
    std::vector<guint> signal_sources;

    // Work posted to the GUI thread, run in the order posted. Urgent work (answers to the pages)
    // adds a high-priority source so that it does not wait behind default-priority idle work;
    // whichever source runs first runs everything queued.
    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::deque<std::function<void()>> queue;
    guint drain_source_id = 0;
    guint urgent_source_id = 0;
    bool stopped = false;

    // Windows by label; read from any thread, changed on the GUI thread.
    std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<GtkWin>, std::less<>> windows;

    // GUI thread only.
    std::map<uint64_t, std::unique_ptr<PendingReply>> replies;
    uint64_t next_reply = 0;

    // The page call the GUI thread is waiting on (under queue_mutex; `changed` also without).
    struct AwaitedAnswer {
        uint64_t id = 0;
        bool read = false;
        std::optional<std::string> text;
        std::atomic<bool> changed {false};
    };
    AwaitedAnswer* awaited = nullptr;
    bool exiting = false;
    int exit_code = 0;
    std::atomic<bool> restart {false};

    Impl(GtkShell& s, Options o) : shell(s), options(std::move(o)) {}

    void post(std::function<void()> fn, bool urgent = false)
    {
        std::lock_guard lock(queue_mutex);
        if (stopped)
            return;
        queue.push_back(std::move(fn));
        // The GUI thread may be waiting for a call's answer: this work may be what it waits for.
        if (awaited) {
            awaited->changed = true;
            queue_cv.notify_all();
        }
        if (urgent) {
            if (!urgent_source_id)
                urgent_source_id = g_idle_add_full(G_PRIORITY_HIGH, &Impl::drain_urgent_source, this, nullptr);
        } else if (!drain_source_id) {
            drain_source_id = g_idle_add_full(G_PRIORITY_DEFAULT, &Impl::drain_source, this, nullptr);
        }
    }

    static gboolean drain_source(gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        {
            std::lock_guard lock(self->queue_mutex);
            self->drain_source_id = 0;
        }
        self->drain();
        return G_SOURCE_REMOVE;
    }

    static gboolean drain_urgent_source(gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        {
            std::lock_guard lock(self->queue_mutex);
            self->urgent_source_id = 0;
        }
        self->drain();
        return G_SOURCE_REMOVE;
    }

    void drain()
    {
        std::deque<std::function<void()>> jobs;
        {
            std::lock_guard lock(queue_mutex);
            jobs.swap(queue);
        }
        for (auto& job : jobs)
            job();
    }

    // Ends the queue: what is still queued runs now, later posts are dropped, and no source
    // is left behind in the main context to call into a shell that is gone.
    void stop_queue()
    {
        for (;;) {
            drain();
            std::lock_guard lock(queue_mutex);
            if (queue.empty()) {
                stopped = true;
                if (drain_source_id)
                    g_source_remove(std::exchange(drain_source_id, 0));
                if (urgent_source_id)
                    g_source_remove(std::exchange(urgent_source_id, 0));
                break;
            }
        }
        queue_cv.notify_all();
    }

    // Runs fn on the GUI thread and waits; false when the loop has ended first.
    bool call_blocking(const std::function<void()>& fn)
    {
        if (std::this_thread::get_id() == gui_thread) {
            fn();
            return true;
        }
        auto done = std::make_shared<bool>(false);
        {
            std::lock_guard lock(queue_mutex);
            if (stopped)
                return false;
        }
        post([this, &fn, done] {
            fn();
            std::lock_guard lock(queue_mutex);
            *done = true;
            queue_cv.notify_all();
        });
        std::unique_lock lock(queue_mutex);
        queue_cv.wait(lock, [&] { return *done || stopped; });
        return *done;
    }

    void begin_exit(int code)
    {
        if (exiting)
            return;
        exiting = true;
        exit_code = code;
        shell.fire_run_event(RunEvent::ExitRequested);
        if (loop)
            g_main_loop_quit(loop);
    }

    static gboolean on_unix_signal(gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        self->begin_exit(0);
        return G_SOURCE_CONTINUE;
    }

    void forget(const std::string& label);
    bridge::Bridge& command_bridge() { return shell.command_bridge(); }

    // A page call's answer text, from any thread: to the GUI thread when it waits for this
    // very call, else through the queue.
    void answer(uint64_t id, std::string text)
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
    // The lane is done with a call: the answer, if any comes now, is out.
    void call_read(uint64_t id)
    {
        std::lock_guard lock(queue_mutex);
        if (awaited && awaited->id == id) {
            awaited->read = true;
            awaited->changed = true;
            queue_cv.notify_all();
        }
    }
    // GUI thread: hands the call to the lane and, when the lane was idle, waits a little for a
    // synchronous command's answer, so that a small call is answered right here rather than
    // from the main loop after whatever it runs first. Gives up on an asynchronous command, on
    // work posted for the GUI thread (the command may wait for it) and at the deadline.
    std::optional<std::string> call_and_wait(const std::string& label, std::string url, std::string text, uint64_t id);
    // `text` is the event's JSON text, written once for every window it reaches.
    void deliver_event(std::string_view only_label, const std::string& text);

    static void serve_scheme(WebKitURISchemeRequest* request, gpointer data);
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
};

class GtkWin final : public Window, public std::enable_shared_from_this<GtkWin> {
public:
    GtkWin(GtkShell::Impl& impl, WindowOptions options) : m_impl(impl), m_options(std::move(options)) {}

    const std::string& label() const override { return m_options.label; }

    Result<std::string> url() override
    {
        std::string out;
        TRY(on_gui([&]() -> Result<void> {
            const char* uri = webkit_web_view_get_uri(m_view);
            out = uri && *uri ? uri : "about:blank";
            return {};
        }));
        return out;
    }

    Result<void> navigate(const std::string& url) override
    {
        return on_gui([&]() -> Result<void> {
            webkit_web_view_load_uri(m_view, url.c_str());
            return {};
        });
    }

    Result<void> focus() override
    {
        return on_gui([&]() -> Result<void> {
            gtk_window_present(GTK_WINDOW(m_window));
            gtk_widget_grab_focus(GTK_WIDGET(m_view));
            return {};
        });
    }

    Result<void> unminimise() override
    {
        return on_gui([&]() -> Result<void> {
            gtk_window_deiconify(GTK_WINDOW(m_window));
            return {};
        });
    }

    Result<void> eval_js(const std::string& script) override
    {
        return on_gui([&]() -> Result<void> {
            webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
            return {};
        });
    }

    Result<void> set_icon(const std::filesystem::path& image_file) override
    {
        return on_gui([&]() -> Result<void> {
            GError* error = nullptr;
            if (!gtk_window_set_icon_from_file(GTK_WINDOW(m_window), image_file.c_str(), &error)) {
                std::string text = error ? error->message : "cannot load the icon";
                g_clear_error(&error);
                return fail(text);
            }
            return {};
        });
    }

    Result<void> close() override
    {
        auto done = on_gui([&]() -> Result<void> {
            gtk_widget_destroy(m_window);
            return {};
        });
        if (!done && m_closed)
            return {};
        return done;
    }

    Result<WindowFacts> facts() override
    {
        WindowFacts out;
        TRY(on_gui([&]() -> Result<void> {
            out = read_window_facts(GTK_WINDOW(m_window), m_view);
            return {};
        }));
        return out;
    }

    Result<void> toggle_maximise() override
    {
        return on_gui([&]() -> Result<void> {
            gtk::toggle_maximise(GTK_WINDOW(m_window));
            return {};
        });
    }

    Result<void> toggle_devtools() override
    {
        return on_gui([&]() -> Result<void> {
            toggle_inspector(m_view);
            return {};
        });
    }

    Result<void> popup_menu(const MenuEntry& menu, std::optional<Point> at) override
    {
        return on_gui([&]() -> Result<void> {
            GtkShell* shell = &m_impl.shell;
            show_menu(m_view, menu, at, [shell, label = m_options.label](const std::string& id) {
                (void)shell->emit_to(label, MENU_EVENT, Json {{"id", id}});
            });
            return {};
        });
    }

    // GUI thread.
    Result<void> build();
    // Hands an event's text to the bridge's own world of the page, which passes it on when the
    // page still has `origin`.
    void deliver(const std::string& origin, const std::string& text);
    // Whether a download from `view` may go on: the user pressed something in this window
    // just now (spending the press). GUI thread.
    bool download_started_by_user(WebKitWebView* view)
    {
        return view && view == m_view && take_gesture(m_gesture, DOWNLOAD_GESTURE_WINDOW);
    }
    std::string current_uri() const
    {
        const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
        return uri ? uri : "";
    }

private:
    Result<void> on_gui(const std::function<Result<void>()>& fn)
    {
        Result<void> out = fail(std::string(LOOP_ENDED));
        bool ran = m_impl.call_blocking([&] {
            if (m_closed) {
                out = fail("window closed");
                return;
            }
            out = fn();
        });
        if (!ran)
            return fail(std::string(LOOP_ENDED));
        return out;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    // New web views: never one with the bridge. An http(s) address goes to the system browser;
    // an empty window opened by a click gets a catcher for the address set next.
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data)
    {
        auto* self = static_cast<GtkWin*>(data);
        auto facts = facts_of(action);
        if (decide_new_view(facts.uri, facts.gesture) == LinkAction::OpenOutside) {
            if (take_gesture(self->m_gesture, LINK_GESTURE_WINDOW))
                (void)open_outside(facts.uri);
            return nullptr;
        }
        if (facts.gesture && (facts.uri.empty() || facts.uri == "about:blank") && take_gesture(self->m_gesture, LINK_GESTURE_WINDOW))
            return LinkCatcher::make(view);
        return nullptr;
    }
    static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                                      gpointer self);
    // The application's own pages get its own dialogs; other pages keep the web view's.
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data)
    {
        auto* self = static_cast<GtkWin*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        if (!uri || shell_config::classify_page(uri) != shell_config::PageKind::Own)
            return FALSE;
        return show_script_dialog(GTK_WINDOW(self->m_window), dialog);
    }
    void handle_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);

    GtkShell::Impl& m_impl;
    WindowOptions m_options;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    std::atomic<bool> m_closed {false};
    // GUI thread only.
    UserGesture m_gesture;
};

namespace {

bool offers_uri_list(GdkDragContext* context)
{
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = context ? gdk_drag_context_list_targets(context) : nullptr; t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list)
            return true;
    return false;
}

bool names_local_file(std::string_view text)
{
    return text::ascii_lower(text).find("file:") != std::string::npos;
}

// What another origin's page gets of a drag from another program: its URI list without local
// files, and no other flavour that could spell a local path (the web view builds its markup and
// text from the URIs left). The buffer is the caller's and is freed by it, so it is rewritten in
// place: the kept text, then zero bytes, which every reader takes as its end.
void strip_local_paths(GdkDragContext* context, GtkSelectionData* data)
{
    auto* bytes = const_cast<guchar*>(gtk_selection_data_get_data(data));
    gint length = gtk_selection_data_get_length(data);
    if (!bytes || length <= 0)
        return;
    std::string_view text(reinterpret_cast<const char*>(bytes), size_t(length));
    std::string kept;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
        for (gchar** u = uris; *u; ++u)
            if (!names_local_file(*u))
                kept += std::string(*u) + "\r\n";
        g_strfreev(uris);
    } else if (!offers_uri_list(context) && !names_local_file(text)) {
        return;
    }
    std::fill(bytes, bytes + length, guchar(0));
    std::copy_n(kept.data(), std::min(kept.size(), size_t(length)), bytes);
}

} // namespace

// The web view gives a page no path for a file dropped from the file manager: the drag's URI
// list is turned into local paths here and announced to the application's own page (never to
// another origin) as the event "qv:dropped-paths", ahead of the drop event itself. Another
// origin's page gets no local path at all.
void GtkWin::on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                                   gpointer self)
{
    auto* win = static_cast<GtkWin*>(self);
    if (!data || !win->m_view)
        return;
    const gchar* uri = webkit_web_view_get_uri(win->m_view);
    if (!uri || !std::string_view(uri).starts_with(shell_config::APP_PAGE_URL)) {
        // A drag within the window's own page is the page's own business.
        if (!gtk_drag_get_source_widget(context))
            strip_local_paths(context, data);
        return;
    }
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris)
        return;
    Json paths = Json::array();
    for (gchar** u = uris; *u; ++u) {
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(*u, &host, nullptr);
        bool local = path && (!host || std::string_view(host).empty() || std::string_view(host) == "localhost");
        if (local)
            paths.push_back(utf8::lossy(path));
        g_free(path);
        g_free(host);
    }
    g_strfreev(uris);
    if (paths.empty())
        return;
    std::string script = "window.dispatchEvent(new CustomEvent('qv:dropped-paths',{detail:" + dump_compact(paths) + "}));";
    webkit_web_view_evaluate_javascript(win->m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

Result<void> GtkWin::build()
{
    m_content = webkit_user_content_manager_new();
    auto add_script = [&](std::string_view source, const char* world) {
        // Top document only: sub-frames get no bridge.
        WebKitUserScript* script = world
            ? webkit_user_script_new_for_world(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr, nullptr)
            : webkit_user_script_new(std::string(source).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_content, script);
        webkit_user_script_unref(script);
    };
    const std::string world(BRIDGE_WORLD);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(m_content, std::string(BRIDGE_HANDLER).c_str(),
                                                                                world.c_str()))
        return fail("cannot register the command bridge");
    g_signal_connect(m_content, ("script-message-with-reply-received::" + std::string(BRIDGE_HANDLER)).c_str(),
                     G_CALLBACK(on_bridge_message), this);
    add_script(STAMP_BRIDGE, world.c_str());
    add_script(PAGE_BRIDGE, nullptr);
    if (!m_options.init_script.empty())
        add_script(m_options.init_script, nullptr);

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_impl.web_context, "user-content-manager",
                                          m_content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(m_view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // The pages are forms and lists: drawn without a GL compositor the web process needs about
    // a third less memory and the first page comes sooner.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), &m_gesture);
    for (const char* press : {"button-press-event", "button-release-event", "key-press-event", "key-release-event"})
        g_signal_connect(m_view, press, G_CALLBACK(on_press), &m_gesture);
    g_signal_connect(m_view, "script-dialog", G_CALLBACK(on_script_dialog), this);
    // Runs before the web view's own handler, so the page has the paths before its drop event.
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);

    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(m_window);
    gtk_window_set_title(w, m_options.title.c_str());
    gtk_window_set_default_size(w, m_options.width, m_options.height);
    if (m_options.min_width > 0 || m_options.min_height > 0) {
        GdkGeometry hints {};
        hints.min_width = m_options.min_width;
        hints.min_height = m_options.min_height;
        gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(w, m_options.resizable);
    gtk_window_set_decorated(w, m_options.decorated);
    if (m_options.centred)
        gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);

    std::string first = m_options.url.empty() ? std::string(shell_config::APP_PAGE_URL) : m_options.url;
    webkit_web_view_load_uri(m_view, first.c_str());
    if (m_options.visible)
        gtk_widget_show_all(m_window);
    return {};
}

void GtkWin::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* self = static_cast<GtkWin*>(data);
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED)
        return;
    if (!self->m_options.on_page_load)
        return;
    const char* uri = webkit_web_view_get_uri(view);
    auto keep = self->shared_from_this();
    self->m_options.on_page_load(*self, uri ? uri : "about:blank",
                                 event == WEBKIT_LOAD_STARTED ? PageLoadEvent::Started : PageLoadEvent::Finished);
}

void GtkWin::on_destroy(GtkWidget*, gpointer data)
{
    auto* self = static_cast<GtkWin*>(data);
    self->m_closed = true;
    self->m_view = nullptr;
    self->m_window = nullptr;
    if (self->m_content) {
        g_signal_handlers_disconnect_by_data(self->m_content, self);
        g_object_unref(self->m_content);
        self->m_content = nullptr;
    }
    self->m_impl.forget(self->m_options.label);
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

// A page's download goes on only when the user's press in its window started it; any other
// (a script's navigation to an attachment, a download from a view without a window) is refused.
void GtkShell::Impl::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    WebKitWebView* view = webkit_download_get_web_view(download);
    bool allowed = false;
    {
        std::lock_guard lock(self->windows_mutex);
        for (auto& [label, win] : self->windows)
            if (win->download_started_by_user(view)) {
                allowed = true;
                break;
            }
    }
    if (!allowed) {
        log::console("download refused: no user action started it");
        webkit_download_cancel(download);
        return;
    }
    keep_in_download_folder(download);
}

void GtkShell::Impl::forget(const std::string& label)
{
    bool none_left = false;
    {
        std::lock_guard lock(windows_mutex);
        windows.erase(label);
        none_left = windows.empty();
    }
    // Closing the last window ends the application.
    if (none_left)
        begin_exit(0);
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

void GtkShell::Impl::serve_scheme(WebKitURISchemeRequest* request, gpointer)
{
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<web_assets::ServedAsset> served;
    if (uri && shell_config::classify_page(uri) == shell_config::PageKind::Own)
        served = web_assets::serve_asset(webkit_uri_scheme_request_get_path(request));
    if (!served) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto size = static_cast<gint64>(served->body.size());
    GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->mime_type == "text/html")
        soup_message_headers_append(headers, "Content-Security-Policy", std::string(shell_config::CONTENT_SECURITY_POLICY).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

GtkShell::GtkShell(Options options)
    : Shell(options.access_check)
    , m_impl(std::make_unique<Impl>(*this, std::move(options)))
{
}

Result<std::unique_ptr<GtkShell>> GtkShell::create(Options options)
{
    if (!gtk_init_check(nullptr, nullptr))
        return fail("cannot open a display (GTK could not be initialised)");
    std::unique_ptr<GtkShell> shell(new GtkShell(std::move(options)));
    Impl& impl = *shell->m_impl;
    set_built_in_default_icon();

    std::optional<std::filesystem::path> data_dir = impl.options.web_data_dir;
    if (!data_dir) {
        if (auto app_dir = shell->app_data_dir())
            data_dir = *app_dir / "webview";
    }
    if (data_dir && !data_dir->empty()) {
        std::string base = data_dir->string();
        std::string cache = (*data_dir / "cache").string();
        impl.data_manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                                     base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    } else {
        impl.data_manager = webkit_website_data_manager_new_ephemeral();
    }
    impl.web_context = webkit_web_context_new_with_website_data_manager(impl.data_manager);
    webkit_web_context_set_cache_model(impl.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(impl.web_context, "download-started", G_CALLBACK(&Impl::on_download_started), &impl);
    const std::string scheme(shell_config::APP_SCHEME);
    webkit_web_context_register_uri_scheme(impl.web_context, scheme.c_str(), &Impl::serve_scheme, &impl, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
    // Secure: pages get WebCrypto; CORS-enabled: module scripts load.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    impl.loop = g_main_loop_new(nullptr, FALSE);
    for (int sig : {SIGINT, SIGTERM})
        impl.signal_sources.push_back(g_unix_signal_add(sig, &Impl::on_unix_signal, &impl));
    return shell;
}

GtkShell::~GtkShell()
{
    stop_commands();
    if (!m_impl->stopped)
        m_impl->stop_queue();
    // GUI work they post from now on is dropped, so none of them waits for this thread.
    stop_background_work();
    std::vector<std::shared_ptr<GtkWin>> left;
    {
        std::lock_guard lock(m_impl->windows_mutex);
        for (auto& [label, win] : m_impl->windows)
            left.push_back(win);
    }
    m_impl->exiting = true; // closing these must not start another exit
    for (auto& win : left)
        (void)win->close();
    m_impl->replies.clear();
    for (guint id : m_impl->signal_sources)
        g_source_remove(id);
    if (m_impl->loop)
        g_main_loop_unref(m_impl->loop);
    if (m_impl->web_context)
        g_object_unref(m_impl->web_context);
    if (m_impl->data_manager)
        g_object_unref(m_impl->data_manager);
}

int GtkShell::run()
{
    if (!m_impl->exiting)
        g_main_loop_run(m_impl->loop);
    fire_run_event(RunEvent::Exit);
    // GUI work queued from now on is dropped, so a command waiting on the GUI thread returns
    // and the lane can finish what it holds.
    m_impl->stop_queue();
    stop_commands();
    if (m_impl->restart) {
        if (auto exe = proc::current_exe()) {
            if (auto started = proc::spawn_detached(exe->string(), m_impl->options.args); !started)
                log::console(fmt::format("restart failed: {}", started.error().message));
        }
    }
    return m_impl->exit_code;
}

std::shared_ptr<Window> GtkShell::window(std::string_view label)
{
    std::lock_guard lock(m_impl->windows_mutex);
    auto it = m_impl->windows.find(label);
    return it == m_impl->windows.end() ? nullptr : it->second;
}

Result<std::shared_ptr<Window>> GtkShell::create_window(WindowOptions options)
{
    if (options.label.empty())
        return fail("a window needs a label");
    Result<std::shared_ptr<Window>> out = fail(std::string(LOOP_ENDED));
    bool ran = m_impl->call_blocking([&] {
        std::shared_ptr<GtkWin> made;
        {
            std::lock_guard lock(m_impl->windows_mutex);
            if (m_impl->windows.contains(options.label)) {
                out = failf("a window labelled {} already exists", options.label);
                return;
            }
            made = std::make_shared<GtkWin>(*m_impl, options);
            m_impl->windows.emplace(options.label, made);
        }
        if (auto built = made->build(); !built) {
            std::lock_guard lock(m_impl->windows_mutex);
            m_impl->windows.erase(options.label);
            out = std::unexpected(built.error());
            return;
        }
        out = std::static_pointer_cast<Window>(made);
    });
    if (!ran)
        return fail(std::string(LOOP_ENDED));
    return out;
}

std::vector<std::string> GtkShell::window_labels()
{
    std::lock_guard lock(m_impl->windows_mutex);
    std::vector<std::string> out;
    for (const auto& [label, win] : m_impl->windows)
        out.push_back(label);
    return out;
}

std::vector<Monitor> GtkShell::monitors()
{
    std::vector<Monitor> out;
    m_impl->call_blocking([&] { out = read_monitors(); });
    return out;
}

std::optional<Point> GtkShell::cursor_position()
{
    std::optional<Point> out;
    m_impl->call_blocking([&] { out = read_cursor_position(); });
    return out;
}

std::string GtkShell::app_page_url() const
{
    return std::string(shell_config::APP_PAGE_URL);
}

Result<void> GtkShell::emit(std::string_view event, const Json& payload)
{
    m_impl->post([impl = m_impl.get(), text = event_text(event, payload)] { impl->deliver_event({}, text); });
    return {};
}

Result<void> GtkShell::emit_to(std::string_view label, std::string_view event, const Json& payload)
{
    if (!window(label))
        return failf("no window labelled {}", label);
    m_impl->post([impl = m_impl.get(), label = std::string(label), text = event_text(event, payload)] {
        impl->deliver_event(label, text);
    });
    return {};
}

Result<void> GtkShell::clipboard_write_text(std::string_view text)
{
    std::string copy(text);
    if (!m_impl->call_blocking([&] {
            GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            gtk_clipboard_set_text(clipboard, copy.c_str(), static_cast<gint>(copy.size()));
        }))
        return fail(std::string(LOOP_ENDED));
    return {};
}

void GtkShell::request_exit(int code)
{
    if (on_main_thread()) {
        m_impl->begin_exit(code);
        return;
    }
    m_impl->post([impl = m_impl.get(), code] { impl->begin_exit(code); });
}

void GtkShell::request_restart()
{
    m_impl->restart = true;
    request_exit(0);
}

void GtkShell::run_on_main_thread(std::function<void()> fn)
{
    m_impl->post(std::move(fn));
}

void GtkShell::run_on_main_thread_blocking(const std::function<void()>& fn)
{
    m_impl->call_blocking(fn);
}

bool GtkShell::on_main_thread() const
{
    return std::this_thread::get_id() == m_impl->gui_thread;
}

} // namespace qv::shell::gtk
