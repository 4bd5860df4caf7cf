#include "application/run.h"

#include <cstdlib>
#include <exception>

#include <pthread.h>

#include <fmt/format.h>

#include "core/log.h"
#include "core/thread.h"

namespace qv::application {
namespace {

constexpr size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

struct ContextJob {
    const std::function<void()>* create;
    bool panicked = false;
};

void* context_thread(void* arg)
{
    auto* job = static_cast<ContextJob*>(arg);
    set_current_thread_name("qv-gen-context");
    try {
        (*job->create)();
    } catch (...) {
        job->panicked = true;
    }
    return nullptr;
}

} // namespace

void create_on_large_stack(const std::function<void()>& create)
{
    ContextJob job { &create };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        log::console_line("fatal: unable to create thread with 8MiB stack");
        std::abort();
    }
    pthread_join(thread, nullptr);
    if (job.panicked) {
        log::console_line("[quorvane] creation of the generated application context panicked");
        std::exit(101);
    }
}

} // namespace qv::application
