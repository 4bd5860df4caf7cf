#pragma once
// What a bash session says when a command is not installed: the companion tools ("qv-" names,
// the extras cards and the palette type them) name the package they come in; every other name
// gets bash's own words. Handed to bash as an exported function in its environment.

#include <string_view>

namespace qv::terminals {

inline constexpr std::string_view MISSING_PROGRAM_FUNCTION_VAR = "BASH_FUNC_command_not_found_handle%%";
inline constexpr std::string_view MISSING_PROGRAM_FUNCTION
    = "() { case \"$1\" in "
      "qv-*) printf '%s needs quorvane-extras, which is not installed. Install it with: pip install "
      "quorvane-extras\\n' \"$1\" >&2 ;; "
      "*) printf 'bash: %s: command not found\\n' \"$1\" >&2 ;; "
      "esac; return 127; }";

} // namespace qv::terminals
