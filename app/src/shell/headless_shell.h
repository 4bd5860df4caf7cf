#pragma once
// A shell without a window system. Windows are recorded objects: navigate() changes their
// address and fires the page-load callback (started, then finished) on the shell's own loop
// task, which stands in for the GUI thread. Events, clipboard writes, scripts and exit
// requests are recorded for inspection.

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "core/background_task.h"

#include "shell/shell.h"

namespace qv::shell {

class HeadlessShell;

class HeadlessWindow final : public Window, public std::enable_shared_from_this<HeadlessWindow> {
public:
    HeadlessWindow(HeadlessShell& shell, WindowOptions options);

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

    const WindowOptions& options() const { return m_options; }
    bool maximised() const;
    bool devtools_open() const;
    // Every menu shown, in order.
    std::vector<MenuEntry> menus_shown() const;
    bool closed() const;
    int focus_count() const;
    std::vector<std::string> scripts() const;
    // Every address the window was sent to, in order.
    std::vector<std::string> history() const;

private:
    HeadlessShell& m_shell;
    WindowOptions m_options;
    mutable std::mutex m_mutex;
    std::string m_url = "about:blank";
    std::vector<std::string> m_history;
    std::vector<std::string> m_scripts;
    int m_focus_count = 0;
    bool m_closed = false;
    bool m_maximised = false;
    bool m_devtools = false;
    std::vector<MenuEntry> m_menus;
};

class HeadlessShell final : public Shell {
public:
    struct EmittedEvent {
        std::string target; // window label, or "*" for every window
        std::string event;
        Json payload;
    };

    // `check_access` replaces the program's access table for page calls (see Shell).
    explicit HeadlessShell(bridge::AccessCheck check_access = {});
    ~HeadlessShell() override;

    std::shared_ptr<Window> window(std::string_view label) override;
    Result<std::shared_ptr<Window>> create_window(WindowOptions options) override;
    std::string app_page_url() const override;
    std::vector<std::string> window_labels() override;
    // One monitor of 1920 x 1080 at the origin.
    std::vector<Monitor> monitors() override;

    Result<void> emit(std::string_view event, const Json& payload) override;
    Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) override;
    Result<void> clipboard_write_text(std::string_view text) override;
    void request_exit(int code) override;
    void request_restart() override;

    void run_on_main_thread(std::function<void()> fn) override;
    void run_on_main_thread_blocking(const std::function<void()>& fn) override;
    bool on_main_thread() const override;

    // A page of window `label` showing `page_url` calls `command`: the access check, then the
    // command handler on the lane, as in the real window.
    std::future<CommandOutcome> invoke(std::string_view label, std::string_view page_url, std::string command, Json args);

    // Called on the loop thread by the first request_exit / request_restart, after the run events.
    void set_exit_callback(std::function<void(int code)> callback);
    // The exit code once an exit was requested.
    std::optional<int> exit_code() const;
    bool restart_requested() const;
    // Blocks until an exit is requested or `limit` passes.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
    // Waits until every closure queued so far has run.
    void drain();

    std::vector<EmittedEvent> events() const;
    std::vector<std::string> clipboard() const;

private:
    friend class HeadlessWindow;
    void forget_window(const std::string& label);
    void loop();

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
    bool m_stopping = false;
    std::thread::id m_loop_thread;
    BackgroundTask m_loop;

    std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> m_windows;
    std::vector<EmittedEvent> m_events;
    std::vector<std::string> m_clipboard;
    std::function<void(int)> m_exit_callback;
    std::optional<int> m_exit_code;
    bool m_restart = false;
};

} // namespace qv::shell
