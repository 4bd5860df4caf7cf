#include "core/json_fast.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include <simdjson.h>

namespace qv {
namespace {

static_assert(READ_JSON_PADDING == simdjson::SIMDJSON_PADDING);

// A parser keeps the buffers of its largest document; a thread keeps one for calls up to
// this size and reads a larger one with a parser of its own, so that one huge call does not
// hold its memory for the life of the thread.
constexpr size_t KEPT_CAPACITY = 1 << 20;

Json to_tree(simdjson::dom::element e)
{
    using simdjson::dom::element_type;
    switch (e.type()) {
    case element_type::ARRAY: {
        Json out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        simdjson::dom::array array = e.get_array().value_unsafe();
        items.reserve(array.size());
        for (auto item : array)
            items.push_back(to_tree(item));
        return out;
    }
    case element_type::OBJECT: {
        Json out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        simdjson::dom::object object = e.get_object().value_unsafe();
        // A key given twice keeps its last value, as the library's parser does.
        for (auto field : object)
            members.insert_or_assign(std::string(field.key), to_tree(field.value));
        return out;
    }
    case element_type::INT64: {
        // The library reads a literal without a sign as unsigned.
        int64_t v = e.get_int64().value_unsafe();
        return v < 0 ? Json(v) : Json(static_cast<uint64_t>(v));
    }
    case element_type::UINT64:
        return Json(e.get_uint64().value_unsafe());
    case element_type::DOUBLE:
        return Json(e.get_double().value_unsafe());
    case element_type::STRING:
        return Json(std::string(e.get_string().value_unsafe()));
    case element_type::BOOL:
        return Json(e.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
        break;
    }
    return Json(nullptr);
}

// The thread's kept parser for a text up to KEPT_CAPACITY, else `own` made for it; null when
// none can be had.
simdjson::dom::parser* parser_for(size_t size, std::unique_ptr<simdjson::dom::parser>& own)
{
    thread_local std::unique_ptr<simdjson::dom::parser> kept;
    if (size <= KEPT_CAPACITY) {
        if (!kept) {
            kept = std::make_unique<simdjson::dom::parser>();
            if (kept->allocate(0, MAX_JSON_DEPTH) != simdjson::SUCCESS)
                kept.reset();
        }
        return kept.get();
    }
    own = std::make_unique<simdjson::dom::parser>();
    return own->allocate(size, MAX_JSON_DEPTH) == simdjson::SUCCESS ? own.get() : nullptr;
}

Result<Json> read_with(const char* data, size_t size, bool padded)
{
    std::unique_ptr<simdjson::dom::parser> own;
    simdjson::dom::parser* parser = parser_for(size, own);
    simdjson::dom::element root;
    // Whatever the fast reader refuses (bad text, numbers beyond 64 bits, too deep, no
    // memory) goes to the library's parser, which either reads it or words the error.
    if (!parser || parser->parse(data, size, !padded).get(root) != simdjson::SUCCESS)
        return parse_json(std::string_view(data, size));
    return to_tree(root);
}

// The bytes that a JSON string cannot hold as they are: '"', '\\' and controls.
constexpr auto ESCAPED = [] {
    std::array<bool, 256> table {};
    for (int c = 0; c < 0x20; ++c)
        table[c] = true;
    table['"'] = table['\\'] = true;
    return table;
}();

constexpr uint64_t ONES = 0x0101010101010101ULL;
constexpr uint64_t HIGHS = 0x8080808080808080ULL;

// Whether any of the eight bytes may need an escape (never a miss, rarely a false alarm).
bool word_may_escape(uint64_t w)
{
    auto zero_in = [](uint64_t x) { return (x - ONES) & ~x & HIGHS; };
    uint64_t below_space = (w - ONES * 0x20) & ~w & HIGHS;
    return (below_space | zero_in(w ^ (ONES * '"')) | zero_in(w ^ (ONES * '\\'))) != 0;
}

void append_escape(std::string& out, unsigned char c)
{
    switch (c) {
    case '"':
        out += "\\\"";
        break;
    case '\\':
        out += "\\\\";
        break;
    case '\b':
        out += "\\b";
        break;
    case '\f':
        out += "\\f";
        break;
    case '\n':
        out += "\\n";
        break;
    case '\r':
        out += "\\r";
        break;
    case '\t':
        out += "\\t";
        break;
    default: {
        static constexpr char HEX[] = "0123456789abcdef";
        const char text[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xf]};
        out.append(text, sizeof text);
    }
    }
}

// The string quoted and escaped as the library writes it; false when it is not UTF-8.
bool append_string(std::string& out, std::string_view s)
{
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    uint64_t high_bits = 0;
    while (p + 8 <= end) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        high_bits |= w;
        if (!word_may_escape(w)) {
            p += 8;
            continue;
        }
        for (const char* stop = p + 8; p < stop; ++p) {
            auto c = static_cast<unsigned char>(*p);
            if (ESCAPED[c]) {
                out.append(run, p);
                append_escape(out, c);
                run = p + 1;
            }
        }
    }
    for (; p < end; ++p) {
        auto c = static_cast<unsigned char>(*p);
        high_bits |= c;
        if (ESCAPED[c]) {
            out.append(run, p);
            append_escape(out, c);
            run = p + 1;
        }
    }
    out.append(run, end);
    out += '"';
    // Escapes are ASCII and leave UTF-8 as it was, so the text can be checked whole.
    return (high_bits & HIGHS) == 0 || simdjson::validate_utf8(s.data(), s.size());
}

template<typename T>
void append_number(std::string& out, T value)
{
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

bool append_value(std::string& out, const OrderedJson& value)
{
    using Type = OrderedJson::value_t;
    switch (value.type()) {
    case Type::null:
        out += "null";
        return true;
    case Type::boolean:
        out += value.get<bool>() ? "true" : "false";
        return true;
    case Type::number_integer:
        append_number(out, value.get<int64_t>());
        return true;
    case Type::number_unsigned:
        append_number(out, value.get<uint64_t>());
        return true;
    case Type::number_float: {
        double d = value.get<double>();
        if (!std::isfinite(d)) {
            out += "null";
            return true;
        }
        // The library's own shortest form, so that a number reads back as the same text.
        char text[64];
        char* end = nlohmann::detail::to_chars(text, text + sizeof text, d);
        out.append(text, end);
        return true;
    }
    case Type::string:
        return append_string(out, value.get_ref<const std::string&>());
    case Type::array: {
        out += '[';
        bool first = true;
        for (const auto& item : value.get_ref<const OrderedJson::array_t&>()) {
            if (!std::exchange(first, false))
                out += ',';
            if (!append_value(out, item))
                return false;
        }
        out += ']';
        return true;
    }
    case Type::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.get_ref<const OrderedJson::object_t&>()) {
            if (!std::exchange(first, false))
                out += ',';
            if (!append_string(out, key))
                return false;
            out += ':';
            if (!append_value(out, item))
                return false;
        }
        out += '}';
        return true;
    }
    case Type::binary:
    case Type::discarded:
        break;
    }
    // Kinds that never come from a page or a record: the library writes them.
    out += value.dump();
    return true;
}

} // namespace

Result<Json> read_json(std::string_view text) { return read_with(text.data(), text.size(), false); }

Result<Json> read_json(const std::string& text)
{
    return read_with(text.data(), text.size(), text.capacity() - text.size() >= READ_JSON_PADDING);
}

namespace {

bool visit_with(const char* data, size_t size, bool padded, const std::function<void(const simdjson::dom::element&)>& visit)
{
    std::unique_ptr<simdjson::dom::parser> own;
    simdjson::dom::parser* parser = parser_for(size, own);
    simdjson::dom::element root;
    if (!parser || parser->parse(data, size, !padded).get(root) != simdjson::SUCCESS)
        return false;
    visit(root);
    return true;
}

} // namespace

bool visit_json(std::string_view text, const std::function<void(const simdjson::dom::element&)>& visit)
{
    return visit_with(text.data(), text.size(), false, visit);
}

bool visit_json(const std::string& text, const std::function<void(const simdjson::dom::element&)>& visit)
{
    return visit_with(text.data(), text.size(), text.capacity() - text.size() >= READ_JSON_PADDING, visit);
}

Json to_json_tree(const simdjson::dom::element& value) { return to_tree(value); }

bool append_json_string(std::string& out, std::string_view s)
{
    size_t start = out.size();
    if (append_string(out, s))
        return true;
    out.resize(start);
    return false;
}

Result<void> append_json(std::string& out, const OrderedJson& value)
{
    size_t start = out.size();
    if (append_value(out, value))
        return {};
    out.resize(start);
    // The library words the refusal (the first bad byte and where it is).
    try {
        out += value.dump();
    } catch (const std::exception& e) {
        out.resize(start);
        return fail(json_error_text(e), "json");
    }
    return {};
}

} // namespace qv
