// libFuzzer target for the pairing server's request head reading.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pairing/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto end = qv::pairing::http1::find_head_end(input);
    auto head = qv::pairing::http1::parse_head(end ? input.substr(0, *end) : input);
    if (head) {
        // What the server relies on: a token method, a target without blanks, bounded headers.
        if (head->method.empty() || head->target.empty() || head->headers.size() > 100)
            __builtin_trap();
        for (char c : head->target)
            if (static_cast<unsigned char>(c) <= 0x20)
                __builtin_trap();
        if (head->chunked && head->content_length)
            __builtin_trap();
    }
    return 0;
}
