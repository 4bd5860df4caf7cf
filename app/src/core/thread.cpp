/*
 * Names threads through pthreads. pthread_setname_np refuses a name of more than 15 bytes instead
 * of shortening it, so thread_name_for_os cuts the name first.
 */
#include "core/thread.h"

#include <pthread.h>

#include "core/text.h"

namespace qv {

std::string thread_name_for_os(std::string_view name)
{
    constexpr size_t LIMIT = 15;
    return std::string(text::cut_utf8(name, LIMIT));
}

void set_current_thread_name(std::string_view name)
{
    pthread_setname_np(pthread_self(), thread_name_for_os(name).c_str());
}

std::string current_thread_name()
{
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    return buf;
}

} // namespace qv
