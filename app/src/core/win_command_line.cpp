/*
 * Quotes each argument and joins them with single spaces, so that the started program reads back
 * the same list.
 */
#include "core/win_command_line.h"

namespace qv::proc {

std::string windows_quote_argument(std::string_view arg)
{
    bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    std::string out = quote ? "\"" : "";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            out += c;
            continue;
        }
        // The backslashes are already in `out` once, so adding as many again doubles them: one
        // backslash and a quote become three backslashes and a quote.
        if (c == '"') // the backslashes before it are doubled, the quote gets one
            out.append(backslashes + 1, '\\');
        out += c;
        backslashes = 0;
    }
    if (quote) {
        // Without this a final backslash, as in "C:\my dir\", would escape the closing quote.
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

std::string windows_command_line(const std::vector<std::string>& argv)
{
    std::string out;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i)
            out += ' ';
        out += windows_quote_argument(argv[i]);
    }
    return out;
}

} // namespace qv::proc
