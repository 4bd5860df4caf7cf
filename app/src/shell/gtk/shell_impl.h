#pragma once
// What the GTK shell's files share: the shell's state (its GUI-thread queue, its windows, the
// page calls it waits on) and one window with its web view. Only shell/gtk/*.cpp include it.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/gtk/gtk_shell.h"
#include "shell/user_gesture.h"

namespace qv::shell::gtk {

inline constexpr std::string_view LOOP_ENDED = "the event loop has ended";

class GtkWin;

// A pending answer of the page's postMessage; only touched on the GUI thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c);
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply();
    void send(const std::string& text);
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
        std::atomic<bool> changed { false };
    };
    AwaitedAnswer* awaited = nullptr;
    bool exiting = false;
    bool probe_armed = false;
    int exit_code = 0;
    std::atomic<bool> restart { false };

    Impl(GtkShell& s, Options o) : shell(s), options(std::move(o)) { }

    // --- the GUI thread's queue (gui_queue.cpp) ---
    void post(std::function<void()> fn, bool urgent = false);
    static gboolean drain_source(gpointer data);
    static gboolean drain_urgent_source(gpointer data);
    void drain();
    // Ends the queue: what is still queued runs now, later posts are dropped, and no source
    // is left behind in the main context to call into a shell that is gone.
    void stop_queue();
    // Runs fn on the GUI thread and waits; false when the loop has ended first.
    bool call_blocking(const std::function<void()>& fn);
    void begin_exit(int code);
    static gboolean on_unix_signal(gpointer data);

    // --- windows (gtk_shell.cpp) ---
    void forget(const std::string& label);

    // --- the pages' calls and events (page_bridge.cpp) ---
    bridge::Bridge& command_bridge() { return shell.command_bridge(); }
    // A page call's answer text, from any thread: to the GUI thread when it waits for this
    // very call, else through the queue.
    void answer(uint64_t id, std::string text);
    // The lane is done with a call: the answer, if any comes now, is out.
    void call_read(uint64_t id);
    // GUI thread: hands the call to the lane and, when the lane was idle, waits a little for a
    // synchronous command's answer, so that a small call is answered right here rather than
    // from the main loop after whatever it runs first. Gives up on an asynchronous command, on
    // work posted for the GUI thread (the command may wait for it) and at the deadline.
    std::optional<std::string> call_and_wait(const std::string& label, std::string url, std::string text, uint64_t id);
    // `text` is the event's JSON text, written once for every window it reaches.
    void deliver_event(std::string_view only_label, const std::string& text);

    // --- the web context (web_context.cpp) ---
    // The pages' data folder (ephemeral without one), the qv:// scheme and the download check.
    void make_web_context(const std::optional<std::filesystem::path>& data_dir);
    static void serve_scheme(WebKitURISchemeRequest* request, gpointer data);
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
};

// What a page's listeners get, written on the emitting thread so the GUI thread only hands it on.
std::string event_text(std::string_view event, const Json& payload);

// One window with its web view (gtk_window.cpp; its bridge half in page_bridge.cpp).
class GtkWin final : public Window, public std::enable_shared_from_this<GtkWin> {
public:
    GtkWin(GtkShell::Impl& impl, WindowOptions options) : m_impl(impl), m_options(std::move(options)) { }

    const std::string& label() const override { return m_options.label; }

    Result<std::string> url() override;
    Result<void> navigate(const std::string& url) override;
    Result<void> focus() override;
    Result<void> unminimise() override;
    Result<void> eval_js(const std::string& script) override;
    Result<void> set_icon(const std::filesystem::path& image_file) override;
    Result<void> close() override;
    Result<WindowFacts> facts() override;
    Result<void> toggle_maximise() override;
    Result<void> toggle_devtools() override;
    Result<void> popup_menu(const MenuEntry& menu, std::optional<Point> at) override;

    // GUI thread.
    Result<void> build();
    // Hands an event's text to the bridge's own world of the page, which passes it on when the
    // page still has `origin`.
    void deliver(const std::string& origin, const std::string& text);
    // Whether a download from `view` may go on: the user pressed something in this window
    // just now (spending the press). GUI thread.
    bool download_started_by_user(WebKitWebView* view);
    std::string current_uri() const;

private:
    Result<void> on_gui(const std::function<Result<void>()>& fn);

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data);
    static void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                                      gpointer self);
    static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data);
    void handle_bridge_message(JSCValue* value, WebKitScriptMessageReply* reply);

    GtkShell::Impl& m_impl;
    WindowOptions m_options;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    std::atomic<bool> m_closed { false };
    // GUI thread only.
    UserGesture m_gesture;
};

} // namespace qv::shell::gtk
