// The GTK shell itself: GTK's start on the thread that becomes the GUI thread, the main loop
// and the way out of it, the windows by label, and what the shell does for every window.

#include "shell/gtk/gtk_shell.h"

#include <csignal>

#include <glib-unix.h>

#include "core/log.h"
#include "core/process.h"
#include "shell/gtk/desktop.h"
#include "shell/gtk/shell_impl.h"
#include "shell_config/shell_config.h"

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
    // close() comes first in the expression so that it runs even after a failed write: a loader
    // has to be closed before its last reference goes.
    read = gdk_pixbuf_loader_close(loader, nullptr) && read;
    // The pixbuf belongs to the loader; GTK takes its own reference to it as the default icon, so
    // the loader can be released right after.
    if (GdkPixbuf* icon = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
        gtk_window_set_default_icon(icon);
    g_object_unref(loader);
}

} // namespace

// Reached from a window's "destroy" handler. The erase drops the map's reference, which may be the
// last one to the GtkWin.
void GtkShell::Impl::forget(const std::string& label)
{
    bool none_left = false;
    {
        // Held for the map alone: begin_exit() raises ExitRequested, and a handler that looks up a
        // window takes this mutex again.
        std::lock_guard lock(windows_mutex);
        windows.erase(label);
        none_left = windows.empty();
    }
    // Closing the last window ends the application.
    if (none_left)
        begin_exit(0);
}

// The base class is initialised before m_impl, so access_check is copied out before `options` is
// moved from.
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

    // An unset directory becomes "webview" under the application's data directory. One that is set
    // but empty is passed on as it is, which asks for ephemeral storage, so the test is for "not
    // set" and not for "empty".
    std::optional<std::filesystem::path> data_dir = impl.options.web_data_dir;
    if (!data_dir) {
        if (auto app_dir = shell->app_data_dir())
            data_dir = *app_dir / "webview";
    }
    impl.make_web_context(data_dir);

    impl.loop = g_main_loop_new(nullptr, FALSE);
    // GLib runs these callbacks from the main loop and not inside the signal handler, so they may
    // take locks and raise events. The ids are kept for the destructor to remove.
    for (int sig : {SIGINT, SIGTERM})
        impl.signal_sources.push_back(g_unix_signal_add(sig, &Impl::on_unix_signal, &impl));
    return shell;
}

// Runs on the GUI thread. Commands and background work end first, then the windows close, and only
// then are the loop and the web context they used released.
GtkShell::~GtkShell()
{
    stop_commands();
    // run() has already stopped the queue on the usual way out; this serves a shell destroyed
    // without having run.
    if (!m_impl->stopped)
        m_impl->stop_queue();
    // GUI work they post from now on is dropped, so none of them waits for this thread.
    stop_background_work();
    // Closing a window leads to forget(), which locks the mutex and erases from the map. So the
    // windows are copied out and closed with the lock released; the copies also keep each one
    // alive until its close() returns.
    std::vector<std::shared_ptr<GtkWin>> left;
    {
        std::lock_guard lock(m_impl->windows_mutex);
        for (auto& [label, win] : m_impl->windows)
            left.push_back(win);
    }
    m_impl->exiting = true; // closing these must not start another exit
    // This works with the queue stopped, because call_blocking() runs the work directly when
    // called on the GUI thread.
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
    // An exit may be requested before the loop starts, and quitting a loop that is not running has
    // no effect; without this test the loop would then run on.
    if (!m_impl->exiting)
        g_main_loop_run(m_impl->loop);
    fire_run_event(RunEvent::Exit);
    // GUI work queued from now on is dropped, so a command waiting on the GUI thread returns
    // and the lane can finish what it holds.
    m_impl->stop_queue();
    stop_commands();
    // The new process starts only after this one's commands have stopped. A failed start is logged
    // and the exit code stays the same.
    if (m_impl->restart) {
        if (auto exe = proc::current_exe()) {
            if (auto started = proc::spawn_detached(exe->string(), m_impl->options.args); !started)
                log::console(fmt::format("restart failed: {}", started.error().message));
        }
    }
    return m_impl->exit_code;
}

// Null for an unknown label. The pointer keeps the object alive, not the window: after a close,
// calls that go through on_gui() fail with "window closed".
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
            // The label is taken before the window is built, so a second request for "main" fails
            // even while the first is still building. build() then runs without the lock, since
            // signals it sets off may look up windows.
            m_impl->windows.emplace(options.label, made);
        }
        if (auto built = made->build(); !built) {
            std::lock_guard lock(m_impl->windows_mutex);
            // Erased directly and not through forget(), which would end the application when the
            // first window fails to build.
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

// The list is also empty when the queue has stopped and the question could not be asked.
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
    // The text is made on the calling thread, so the payload need not outlive the call. Success
    // means the event was queued, not that a page received it.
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
    // Set before the exit is requested, because run() reads it once the loop has ended.
    m_impl->restart = true;
    request_exit(0);
}

void GtkShell::run_on_main_thread(std::function<void()> fn)
{
    m_impl->post(std::move(fn));
}

// On the GUI thread `fn` runs at once. From another thread, after the queue has stopped, the call
// returns without running it.
void GtkShell::run_on_main_thread_blocking(const std::function<void()>& fn)
{
    m_impl->call_blocking(fn);
}

bool GtkShell::on_main_thread() const
{
    return std::this_thread::get_id() == m_impl->gui_thread;
}

} // namespace qv::shell::gtk
