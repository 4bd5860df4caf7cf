#include "core/thread.h"

#include <pthread.h>

namespace qv {

std::string thread_name_for_os(std::string_view name)
{
    constexpr size_t LIMIT = 15;
    if (name.size() <= LIMIT)
        return std::string(name);
    size_t cut = LIMIT;
    // Never split a UTF-8 sequence: back off continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(name.substr(0, cut));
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
