#pragma once
// The one way the programs do work in the background: a named thread with a stop request and a
// bounded join. The owner of a task stops it; no thread is ever let go on its own, so every exit
// path can say which thread did not end.

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv {

// What a task's body sees of its owner: whether a stop was asked for, and waits that end early
// when it is.
class StopToken {
public:
    struct State;
    StopToken() = default;
    explicit StopToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    bool stop_requested() const;
    // Sleeps up to `d` of real time; true when the stop came first (or had come already).
    bool wait_for(std::chrono::milliseconds d) const;
    // Calls `fn` once when the stop is asked for (at once when it was already), on the thread
    // that asks. For a body blocked in a system call: shut its socket down, wake its condition.
    void on_stop(std::function<void()> fn) const;

private:
    std::shared_ptr<State> m_state;
};

// The stop side of a StopToken, for code that hands a token to work it runs itself.
class StopSource {
public:
    StopSource();
    StopToken token() const { return StopToken(m_state); }
    void request_stop();
    bool stop_requested() const;

private:
    std::shared_ptr<StopToken::State> m_state;
};

class BackgroundTask {
public:
    using Body = std::function<void(const StopToken&)>;

    // How long the destructor waits for a body that was not stopped before.
    static constexpr std::chrono::milliseconds DEFAULT_DEADLINE { 5000 };

    // Runs `body` on a new thread named `name` (cut to the system's 15 bytes). Fails only when
    // the system gives no thread. An exception out of the body ends the task, never the program.
    static Result<BackgroundTask> start(std::string name, Body body);

    BackgroundTask();
    BackgroundTask(BackgroundTask&&) noexcept;
    BackgroundTask& operator=(BackgroundTask&&) noexcept;
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;
    // Stops the task with DEFAULT_DEADLINE (without waiting when a stop ran out before).
    ~BackgroundTask();

    const std::string& name() const;
    // Started and its body has not returned yet.
    bool running() const;
    StopToken token() const;
    void request_stop();
    // Waits up to `limit` for the body to return, without asking it to; joins it when it has.
    bool wait(std::chrono::milliseconds limit);
    // Asks for the stop, then waits up to `deadline`. False when the body is still running: the
    // task keeps its thread; a later stop (or the destructor) joins it if it has ended by then
    // but does not wait for it again, so that one body that will not end holds up an exit once.
    bool stop(std::chrono::milliseconds deadline = DEFAULT_DEADLINE);
    // A stop ran out its deadline on this task.
    bool overran() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

// Tasks of one kind that come and go (a connection each, a call each): ended ones are joined as
// new ones start, and one stop ends them all.
class TaskGroup {
public:
    explicit TaskGroup(std::string name);
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts one more task (its thread named `task_name`, else the group's name). Refused once
    // the group is stopping.
    Result<void> spawn(BackgroundTask::Body body, std::string task_name = {});
    // Takes over a running task (its owner goes away before it ends). Refused once stopping:
    // the task is then stopped here.
    void adopt(BackgroundTask task);
    // Tasks whose bodies have not returned.
    size_t running();
    void request_stop();
    // Stops every task within one shared deadline; the names of those still running after it.
    std::vector<std::string> stop(std::chrono::milliseconds deadline = BackgroundTask::DEFAULT_DEADLINE);

private:
    void reap_locked();

    std::string m_name;
    std::mutex m_mutex;
    bool m_stopping = false;
    std::list<BackgroundTask> m_tasks;
};

// One stop deadline spent by several stops in turn: each gets what the ones before it left.
// Real time, as the joins it bounds.
class StopDeadline {
public:
    explicit StopDeadline(std::chrono::milliseconds deadline);
    // What is left of it, never below zero.
    std::chrono::milliseconds left() const;

private:
    std::chrono::steady_clock::time_point m_until;
};

// The console line for a task that did not stop in time: "{name}: did not stop within {ms} ms".
void report_not_stopped(std::string_view name, std::chrono::milliseconds deadline);

} // namespace qv
