// Coverage-guided fuzzing of the patch parser (no file is read or written).

#include <cstddef>
#include <cstdint>
#include <string>

#include "local/patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = tools::local::parse_patch(text);
    size_t body = 0;
    for (const auto& section : parsed.sections) {
        if (section.path.empty() || section.path.front() != '/' || section.path.find('\0') != std::string::npos)
            __builtin_trap();
        for (const auto& h : section.hunks) {
            if (!h.old_text.empty() && h.old_text.back() != '\n')
                __builtin_trap();
            body += h.old_text.size() + h.new_text.size();
        }
    }
    // Every hunk line came from the input once, and at most twice (context lines).
    if (body > 2 * size + 2 * parsed.sections.size())
        __builtin_trap();
    return 0;
}
