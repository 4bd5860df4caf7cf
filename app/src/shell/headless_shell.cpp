/*
 * Implements the shell without a display: windows are records in memory that keep what was asked
 * of them, and one background thread plays the GUI thread, running posted functions in the order
 * posted. Each window's mutex guards its own state, the shell's mutex guards the queue, the window
 * map and the recorded events. Posted functions run with neither held, so they may call back into
 * both. An exit is recorded first and announced on the loop thread afterwards.
 */
#include "shell/headless_shell.h"

#include "core/log.h"
#include "shell_config/permissions.h"

namespace qv::shell {

namespace {
constexpr std::string_view HEADLESS_APP_PAGE = "qv://localhost/";
}

HeadlessWindow::HeadlessWindow(HeadlessShell& shell, WindowOptions options)
    : m_shell(shell)
    , m_options(std::move(options))
{
}

Result<std::string> HeadlessWindow::url()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return fail("window closed");
    return m_url;
}

Result<void> HeadlessWindow::navigate(const std::string& url)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return fail("window closed");
        // The address changes at once, the load events follow through the queue, so url() can
        // already give the new address before Started fires.
        m_url = url;
        m_history.push_back(url);
    }
    // Like a web view: the load events arrive later, on the GUI thread.
    m_shell.run_on_main_thread([weak = weak_from_this(), url] {
        // The queued function does not own the window: one released before its turn gets no
        // events, and self keeps it alive across both callbacks.
        auto self = weak.lock();
        if (!self || !self->m_options.on_page_load)
            return;
        self->m_options.on_page_load(*self, url, PageLoadEvent::Started);
        self->m_options.on_page_load(*self, url, PageLoadEvent::Finished);
    });
    return {};
}

Result<void> HeadlessWindow::focus()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return fail("window closed");
    ++m_focus_count;
    return {};
}

// No minimised state is kept, so this succeeds on any open window.
Result<void> HeadlessWindow::unminimise()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return fail("window closed");
    return {};
}

Result<void> HeadlessWindow::eval_js(const std::string& script)
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return fail("window closed");
    m_scripts.push_back(script);
    return {};
}

Result<void> HeadlessWindow::set_icon(const std::filesystem::path& image_file)
{
    std::error_code ec;
    // Only checks that the path is a regular file; the image is not decoded. With ec a filesystem
    // error gives false instead of throwing, so it fails like a missing file.
    if (!std::filesystem::is_regular_file(image_file, ec))
        return failf("cannot read icon {}", image_file.string());
    return {};
}

Result<void> HeadlessWindow::close()
{
    {
        std::lock_guard lock(m_mutex);
        // A repeated close has to stop here: by then the label may belong to a newer window, which
        // forget_window() would remove.
        if (m_closed)
            return {};
        m_closed = true;
    }
    // The window's mutex is released by now, so it is not held while the shell's is taken.
    m_shell.forget_window(m_options.label);
    return {};
}

Result<WindowFacts> HeadlessWindow::facts()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return fail("window closed");
    WindowFacts f;
    f.title = m_options.title;
    // The size is the one asked for, whatever the maximised flag says: an 800 by 600 window still
    // reports 800 by 600 after toggle_maximise(). With no frame drawn, outer equals inner.
    f.inner = {0, 0, m_options.width, m_options.height};
    f.outer = f.inner;
    f.maximised = m_maximised;
    f.decorated = m_options.decorated;
    f.resizable = m_options.resizable;
    f.visible = m_options.visible;
    f.theme = "light";
    // monitors() takes no lock and returns exactly one entry, so front() is valid and the call
    // cannot block while m_mutex is held.
    f.monitor = m_shell.monitors().front();
    return f;
}

Result<void> HeadlessWindow::toggle_maximise()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return fail("window closed");
    m_maximised = !m_maximised;
    return {};
}

Result<void> HeadlessWindow::toggle_devtools()
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return fail("window closed");
    m_devtools = !m_devtools;
    return {};
}

Result<void> HeadlessWindow::popup_menu(const MenuEntry& menu, std::optional<Point>)
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return fail("window closed");
    m_menus.push_back(menu);
    return {};
}

// The getters from here to history() do not check m_closed: whoever still holds the window can
// read what it recorded after it was closed.
bool HeadlessWindow::maximised() const
{
    std::lock_guard lock(m_mutex);
    return m_maximised;
}

bool HeadlessWindow::devtools_open() const
{
    std::lock_guard lock(m_mutex);
    return m_devtools;
}

std::vector<MenuEntry> HeadlessWindow::menus_shown() const
{
    std::lock_guard lock(m_mutex);
    return m_menus;
}

bool HeadlessWindow::closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

int HeadlessWindow::focus_count() const
{
    std::lock_guard lock(m_mutex);
    return m_focus_count;
}

std::vector<std::string> HeadlessWindow::scripts() const
{
    std::lock_guard lock(m_mutex);
    return m_scripts;
}

std::vector<std::string> HeadlessWindow::history() const
{
    std::lock_guard lock(m_mutex);
    return m_history;
}

HeadlessShell::HeadlessShell(bridge::AccessCheck check_access)
    : Shell(std::move(check_access))
{
    auto started = BackgroundTask::start("qv-headless-gui", [this](const StopToken&) { loop(); });
    if (!started)
        QV_PANIC("{}", started.error().message);
    m_loop = std::move(*started);
    // on_main_thread() holds from the first call on.
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_loop_thread != std::thread::id(); });
}

HeadlessShell::~HeadlessShell()
{
    // The loop still turns during these two calls, so work posted meanwhile is run; m_stopping is
    // set only afterwards.
    stop_commands();
    stop_background_work();
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_cv.notify_all();
    if (!m_loop.stop())
        report_not_stopped(m_loop.name(), BackgroundTask::DEFAULT_DEADLINE);
}

void HeadlessShell::loop()
{
    {
        std::lock_guard lock(m_mutex);
        m_loop_thread = std::this_thread::get_id();
    }
    m_cv.notify_all();
    for (;;) {
        std::function<void()> next;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Stopping alone does not end the loop: with m_stopping set and two functions queued,
            // both run, and whatever they post as well, before the empty queue ends it.
            if (m_queue.empty())
                return;
            next = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Runs without the mutex, since the function may post more work or open and close windows,
        // which lock it.
        next();
        m_cv.notify_all();
    }
}

std::shared_ptr<Window> HeadlessShell::window(std::string_view label)
{
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
}

Result<std::shared_ptr<Window>> HeadlessShell::create_window(WindowOptions options)
{
    if (options.label.empty())
        return fail("a window needs a label");
    // Copied out before options is moved into the window below.
    std::string first = options.url.empty() ? std::string(HEADLESS_APP_PAGE) : options.url;
    std::shared_ptr<HeadlessWindow> made;
    {
        std::lock_guard lock(m_mutex);
        if (m_windows.contains(options.label))
            return failf("a window labelled {} already exists", options.label);
        made = std::make_shared<HeadlessWindow>(*this, std::move(options));
        // The key comes from the new window, as options has been moved from. Check and insert
        // share one lock, so two callers cannot both get the same label.
        m_windows.emplace(made->label(), made);
    }
    // Outside the lock, because navigate() posts its load events through run_on_main_thread(),
    // which takes the same mutex.
    TRY(made->navigate(first));
    return std::static_pointer_cast<Window>(made);
}

std::string HeadlessShell::app_page_url() const
{
    return std::string(HEADLESS_APP_PAGE);
}

std::vector<std::string> HeadlessShell::window_labels()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& [label, win] : m_windows)
        out.push_back(label);
    return out;
}

std::vector<Monitor> HeadlessShell::monitors()
{
    return {Monitor {"headless", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 1.0}};
}

void HeadlessShell::forget_window(const std::string& label)
{
    std::lock_guard lock(m_mutex);
    m_windows.erase(label);
}

Result<void> HeadlessShell::emit(std::string_view event, const Json& payload)
{
    std::lock_guard lock(m_mutex);
    // The target "*" marks a broadcast; it is recorded even when no window exists, whereas
    // emit_to() fails for an unknown label.
    m_events.push_back({"*", std::string(event), payload});
    return {};
}

Result<void> HeadlessShell::emit_to(std::string_view label, std::string_view event, const Json& payload)
{
    std::lock_guard lock(m_mutex);
    if (!m_windows.contains(label))
        return failf("no window labelled {}", label);
    m_events.push_back({std::string(label), std::string(event), payload});
    return {};
}

Result<void> HeadlessShell::clipboard_write_text(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    m_clipboard.emplace_back(text);
    return {};
}

void HeadlessShell::request_exit(int code)
{
    std::function<void(int)> callback;
    {
        std::lock_guard lock(m_mutex);
        // The first request wins: after request_exit(3), a request_exit(0) changes nothing and
        // fires no second round of events.
        if (m_exit_code)
            return;
        m_exit_code = code;
        // Copied under the lock and called without it; a callback set after this point is not used
        // for this exit.
        callback = m_exit_callback;
    }
    // Wakes wait_for_exit() before the run events and the callback have run; a caller that needs
    // those done calls drain() next.
    m_cv.notify_all();
    run_on_main_thread([this, callback, code] {
        fire_run_event(RunEvent::ExitRequested);
        fire_run_event(RunEvent::Exit);
        if (callback)
            callback(code);
    });
}

void HeadlessShell::request_restart()
{
    {
        std::lock_guard lock(m_mutex);
        // Set before the exit code, so a thread woken by the exit already sees it. If an exit was
        // requested earlier, its code stays and only this flag changes.
        m_restart = true;
    }
    request_exit(0);
}

void HeadlessShell::run_on_main_thread(std::function<void()> fn)
{
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
    }
    m_cv.notify_all();
}

void HeadlessShell::run_on_main_thread_blocking(const std::function<void()>& fn)
{
    // On the loop thread, waiting for the queue would wait for itself. fn runs right here instead,
    // ahead of anything still queued.
    if (on_main_thread()) {
        fn();
        return;
    }
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    run_on_main_thread([&] {
        fn();
        // done is set and signalled under the lock: the waiter cannot return, and destroy the
        // mutex and condition variable on its stack, until this function has let go of them.
        std::lock_guard lock(done_mutex);
        done = true;
        done_cv.notify_all();
    });
    std::unique_lock lock(done_mutex);
    done_cv.wait(lock, [&] { return done; });
}

bool HeadlessShell::on_main_thread() const
{
    // Reads m_loop_thread without the lock: loop() writes it once, and the constructor does not
    // return before that.
    return std::this_thread::get_id() == m_loop_thread;
}

std::future<CommandOutcome> HeadlessShell::invoke(std::string_view label, std::string_view page_url, std::string command,
                                                  Json args)
{
    // Shared because a promise cannot be copied, while a callback held in a std::function must be.
    // The outcome may be set once only; a second set_value would throw.
    auto promise = std::make_shared<std::promise<CommandOutcome>>();
    auto answer = promise->get_future();
    CommandCaller caller {std::string(label), std::string(page_url), shell_config::origin_of(page_url)};
    deliver_command(caller, std::move(command), std::move(args),
                    [promise](CommandOutcome outcome) { promise->set_value(std::move(outcome)); });
    return answer;
}

void HeadlessShell::set_exit_callback(std::function<void(int)> callback)
{
    std::lock_guard lock(m_mutex);
    m_exit_callback = std::move(callback);
}

std::optional<int> HeadlessShell::exit_code() const
{
    std::lock_guard lock(m_mutex);
    return m_exit_code;
}

bool HeadlessShell::restart_requested() const
{
    std::lock_guard lock(m_mutex);
    return m_restart;
}

std::optional<int> HeadlessShell::wait_for_exit(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // Returns at once if an exit was already requested; when the limit passes first, the result is
    // empty.
    m_cv.wait_for(lock, limit, [this] { return m_exit_code.has_value(); });
    return m_exit_code;
}

void HeadlessShell::drain()
{
    // From the loop thread this waits for nothing, as the running function cannot wait for those
    // behind it.
    if (on_main_thread())
        return;
    // Everything queued before this marker has run once the marker runs.
    run_on_main_thread_blocking([] {});
}

std::vector<HeadlessShell::EmittedEvent> HeadlessShell::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<std::string> HeadlessShell::clipboard() const
{
    std::lock_guard lock(m_mutex);
    return m_clipboard;
}

} // namespace qv::shell
