#include "core/json.h"

#include <set>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"

namespace qv {
namespace {

// "line L column C" of a byte offset, lines counted from 1 and columns as the bytes
// already read on that line.
std::string position_of(std::string_view text, size_t offset)
{
    offset = std::min(offset, text.size());
    size_t line = 1, column = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return fmt::format("line {} column {}", line, column);
}

std::string parse_message(std::string_view text, const nlohmann::json::parse_error& e)
{
    if (text::is_ascii_blank(text, text::JSON_SPACE))
        return fmt::format("EOF while parsing a value at {}", position_of(text, text.size()));
    return json_error_text(e);
}

struct DuplicateKey {
    std::string key;
};

template<typename J>
Result<J> parse_with(std::string_view text, bool refuse_duplicates)
{
    try {
        if (!refuse_duplicates)
            return J::parse(text.begin(), text.end());
        // One set of seen keys per open object.
        std::vector<std::set<std::string>> seen;
        typename J::parser_callback_t cb = [&](int, nlohmann::json::parse_event_t event, J& parsed) {
            switch (event) {
            case nlohmann::json::parse_event_t::object_start:
                seen.emplace_back();
                break;
            case nlohmann::json::parse_event_t::object_end:
                if (!seen.empty())
                    seen.pop_back();
                break;
            case nlohmann::json::parse_event_t::key:
                if (!seen.empty() && !seen.back().insert(parsed.template get<std::string>()).second)
                    throw DuplicateKey { parsed.template get<std::string>() };
                break;
            default:
                break;
            }
            return true;
        };
        return J::parse(text.begin(), text.end(), cb);
    } catch (const DuplicateKey& d) {
        return fail(fmt::format("duplicate field `{}`", d.key), "json");
    } catch (const nlohmann::json::parse_error& e) {
        return fail(parse_message(text, e), "json");
    } catch (const std::exception& e) {
        return fail(e.what(), "json");
    }
}

template<typename J>
std::string dump_with(const J& value, int indent)
{
    try {
        return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        // Only reachable through a corrupted value; never let a write throw past us.
        return "null";
    }
}

} // namespace

Result<Json> parse_json(std::string_view text) { return parse_with<Json>(text, false); }
Result<OrderedJson> parse_ordered_json(std::string_view text) { return parse_with<OrderedJson>(text, false); }
Result<Json> parse_json_refusing_duplicates(std::string_view text) { return parse_with<Json>(text, true); }

std::string dump_sorted(const Json& value) { return dump_with(value, 2); }
std::string dump_compact(const Json& value) { return dump_with(value, -1); }
std::string dump_compact(const OrderedJson& value) { return dump_with(value, -1); }
std::string dump_pretty(const OrderedJson& value) { return dump_with(value, 2); }

std::string to_valid_utf8(std::string_view bytes) { return utf8::lossy(bytes); }

std::string json_error_text(const std::exception& e)
{
    std::string what = e.what();
    if (what.starts_with("[json.exception.")) {
        auto close = what.find("] ");
        if (close != std::string::npos)
            what.erase(0, close + 2);
    }
    return what;
}

} // namespace qv
