/*
 * Parses JSON text into sorted or insertion-ordered trees and writes them back as text. Parsing
 * feeds a tree builder through json_detail::parse_into, which turns the library's exceptions into
 * errors and comes back here for their wording. The duplicate check is a builder layered on the
 * depth-bounded one, so both rules apply in a single pass. Writing goes through one shared dump
 * routine that replaces invalid UTF-8.
 */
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

// Refuses a key given twice in one object, keeping one set of seen keys per open object.
template<typename J>
class DuplicateRefusingBuilder : public json_detail::BoundedTreeBuilder<J> {
    using Base = json_detail::BoundedTreeBuilder<J>;

public:
    using Base::Base;
    std::optional<std::string> duplicate;

    bool start_object(std::size_t len)
    {
        // Pushed before the base's depth check; if that refuses, the parse ends and the extra set
        // is never consulted.
        m_seen.emplace_back();
        return Base::start_object(len);
    }
    bool end_object()
    {
        if (!m_seen.empty())
            m_seen.pop_back();
        return Base::end_object();
    }
    bool key(typename J::string_t& k)
    {
        // Only the innermost open object's set is consulted, so {"a":{"a":1}} passes while
        // {"a":1,"a":2} stops at the second key.
        if (!m_seen.empty() && !m_seen.back().insert(k).second) {
            duplicate = k;
            return false;
        }
        return Base::key(k);
    }

private:
    std::vector<std::set<std::string>> m_seen;
};

template<typename J>
Result<J> parse_with(std::string_view text, bool refuse_duplicates)
{
    J doc;
    if (!refuse_duplicates) {
        json_detail::BoundedTreeBuilder<J> builder(doc);
        TRY(json_detail::parse_into<J>(text, builder));
        return doc;
    }
    DuplicateRefusingBuilder<J> builder(doc);
    auto parsed = json_detail::parse_into<J>(text, builder);
    // Looked at before the parse result, which for a repeated key says only "stopped".
    if (builder.duplicate)
        return fail(fmt::format("duplicate field `{}`", *builder.duplicate), "json");
    TRY(parsed);
    return doc;
}

template<typename J>
std::string dump_with(const J& value, int indent)
{
    try {
        // An indent of -1 puts everything on one line; the false keeps non-ASCII characters
        // unescaped.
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

std::string too_deep_text() { return fmt::format("nested deeper than {} levels", MAX_JSON_DEPTH); }

std::string json_detail::syntax_error_text(std::string_view text, const nlohmann::json::parse_error& e)
{
    if (text::is_ascii_blank(text, text::JSON_SPACE))
        return fmt::format("EOF while parsing a value at {}", position_of(text, text.size()));
    return json_error_text(e);
}

std::string to_valid_utf8(std::string_view bytes) { return utf8::lossy(bytes); }

std::string json_error_text(const std::exception& e)
{
    std::string what = e.what();
    // Cuts through the first "] ", so "[json.exception.parse_error.101] parse error" becomes
    // "parse error"; a tag without that ending leaves the text whole.
    if (what.starts_with("[json.exception.")) {
        auto close = what.find("] ");
        if (close != std::string::npos)
            what.erase(0, close + 2);
    }
    return what;
}

} // namespace qv
