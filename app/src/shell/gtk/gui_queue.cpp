// The GUI thread's queue: work posted from any thread runs on it in the order posted, urgent
// work (answers to the pages) ahead of default-priority idle work; and the way to the loop's end.

#include "shell/gtk/shell_impl.h"

namespace qv::shell::gtk {

void GtkShell::Impl::post(std::function<void()> fn, bool urgent)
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

gboolean GtkShell::Impl::drain_source(gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    {
        std::lock_guard lock(self->queue_mutex);
        self->drain_source_id = 0;
    }
    self->drain();
    return G_SOURCE_REMOVE;
}

gboolean GtkShell::Impl::drain_urgent_source(gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    {
        std::lock_guard lock(self->queue_mutex);
        self->urgent_source_id = 0;
    }
    self->drain();
    return G_SOURCE_REMOVE;
}

void GtkShell::Impl::drain()
{
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(queue_mutex);
        jobs.swap(queue);
    }
    for (auto& job : jobs)
        job();
}

void GtkShell::Impl::stop_queue()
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

bool GtkShell::Impl::call_blocking(const std::function<void()>& fn)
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

void GtkShell::Impl::begin_exit(int code)
{
    if (exiting)
        return;
    exiting = true;
    exit_code = code;
    shell.fire_run_event(RunEvent::ExitRequested);
    if (loop)
        g_main_loop_quit(loop);
}

gboolean GtkShell::Impl::on_unix_signal(gpointer data)
{
    auto* self = static_cast<Impl*>(data);
    self->begin_exit(0);
    return G_SOURCE_CONTINUE;
}

} // namespace qv::shell::gtk
