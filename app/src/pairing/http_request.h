#pragma once
// The pairing server's own HTTP/1.x request reading: a bounded head (request line and
// headers) and the body rule (at most MAX_BODY bytes kept, a bounded rest drained).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace qv::pairing::http1 {

inline constexpr size_t MAX_HEAD = 8 * 1024;
inline constexpr size_t MAX_BODY = 65536;
// Bytes beyond MAX_BODY that are still read (and dropped) so the answer is not lost to a reset.
inline constexpr size_t MAX_DRAIN = 1024 * 1024;

struct RequestHead {
    std::string method;
    std::string target;
    std::string version; // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased
    std::optional<size_t> content_length;
    bool chunked = false;
    bool expect_continue = false;
    std::optional<std::string> header(std::string_view lower_name) const;
};

// Where the head ends in `buffer` (the offset just past the blank line), or nothing yet.
std::optional<size_t> find_head_end(std::string_view buffer);

// Parses the head, the text before and without the blank line. Errors carry code
// "bad_request" and a short reason.
Result<RequestHead> parse_head(std::string_view head);

struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};
std::string serialize(const Response& response);
std::string_view reason_phrase(int status);

} // namespace qv::pairing::http1
