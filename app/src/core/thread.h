#pragma once
// Thread naming within Linux's 15-character limit.

#include <string>
#include <string_view>

namespace qv {

// Longer names are cut to 15 bytes (at a UTF-8 boundary).
void set_current_thread_name(std::string_view name);
std::string current_thread_name();
std::string thread_name_for_os(std::string_view name);

} // namespace qv
