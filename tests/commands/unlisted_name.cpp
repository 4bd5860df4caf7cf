// Compiled by the commands_unlisted_name_refused test, which expects the compiler to stop at the
// declaration below: its name is not in the ordered list of commands.
#include "commands/declare.h"

inline constexpr qv::commands::Sync<> NOT_LISTED {"qv_not_in_the_list"};
