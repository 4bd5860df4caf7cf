#pragma once
// The program's command line and the read-only login session file.

#include <optional>
#include <string>
#include <vector>

#include "cloud/connection.h"
#include "core/error.h"
#include "core/json.h"
#include "core/version.h"

namespace qv::tui {

inline constexpr const char* PROGRAM = "quorvane-terminal";
inline constexpr const char* VERSION = build::VERSION.data();

struct Session {
    std::string token;
    std::string base_url;
    std::string email;
};

struct Options {
    bool help = false;
    bool version = false;
    std::optional<std::string> session_file;
    std::optional<std::string> vora_base;
};

// Arguments after the program name; the first bad one decides the error.
Result<Options> parse_args(const std::vector<std::string>& args);

std::string help_text();
std::string version_line();
std::string banner();

// --session-file, else $XDG_DATA_HOME/brenmoor/session.json, else under $HOME, else ./brenmoor.
std::string session_file_path(const Options& options);

// Token, base URL and e-mail from the document (the first present key of each decides); the
// built-in cloud::DEFAULT_VORA_BASE_URL without a base URL.
Result<Session> session_from_json(const Json& doc);
Result<Session> read_session(const std::string& path);

} // namespace qv::tui
