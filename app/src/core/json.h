#pragma once
// JSON helpers over nlohmann-json.
//  - `Json` keeps object members sorted by key (std::map), which is the form of chat.json.
//  - `OrderedJson` keeps insertion order: command result records write keys in declared order.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace qv {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Deepest nesting of arrays and objects any parse here accepts. Copying, comparing, walking
// and writing a tree recurse once per level, so a deeper document from outside (a page, a
// request line, a cloud answer, a file) could end the program on its stack; it is refused
// while parsing, before any tree exists.
inline constexpr size_t MAX_JSON_DEPTH = 512;
// The error text of such a document.
std::string too_deep_text();

// Parses text; the error message is the reader's own description (no exception escapes).
// Every parse below refuses nesting deeper than MAX_JSON_DEPTH.
Result<Json> parse_json(std::string_view text);
Result<OrderedJson> parse_ordered_json(std::string_view text);
// Like parse_json, but a key given twice in one object fails with "duplicate field `{key}`".
Result<Json> parse_json_refusing_duplicates(std::string_view text);

// The reader's text of a library exception, without its "[json.exception...] " tag.
std::string json_error_text(const std::exception& e);

namespace json_detail {

// Builds the tree as the library's own builder does, refusing a level deeper than
// MAX_JSON_DEPTH. A reader that must watch more events derives from it, hides the member and
// calls this one.
template<typename J>
class BoundedTreeBuilder : public nlohmann::detail::json_sax_dom_parser<J> {
    using Base = nlohmann::detail::json_sax_dom_parser<J>;

public:
    explicit BoundedTreeBuilder(J& root) : Base(root, true) {}

    bool start_object(std::size_t len) { return deeper() && Base::start_object(len); }
    bool start_array(std::size_t len) { return deeper() && Base::start_array(len); }
    bool end_object()
    {
        --m_depth;
        return Base::end_object();
    }
    bool end_array()
    {
        --m_depth;
        return Base::end_array();
    }

    bool too_deep() const { return m_too_deep; }

private:
    bool deeper()
    {
        if (++m_depth > MAX_JSON_DEPTH)
            m_too_deep = true;
        return !m_too_deep;
    }
    size_t m_depth = 0;
    bool m_too_deep = false;
};

// `text` as the library's lexer reads it. The lexer takes a NUL byte between tokens for the end
// of the input, which would end the document there and leave the rest unread; such a byte is
// handed over as a character no JSON text holds, so it is refused like any other stray byte. A
// NUL within a string goes as it is: the lexer refuses it there in its own words.
class TextInput {
public:
    using char_type = char;
    explicit TextInput(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    std::char_traits<char>::int_type get_character()
    {
        if (m_at == m_end)
            return std::char_traits<char>::eof();
        auto c = static_cast<unsigned char>(*m_at++);
        if (m_in_string) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_in_string = false;
        } else if (c == '"') {
            m_in_string = true;
        } else if (c == 0) {
            return STRAY_NUL;
        }
        return c;
    }

private:
    // Beyond every byte; the lexer's copy of the text shows it as the NUL it was.
    static constexpr std::char_traits<char>::int_type STRAY_NUL = 0x100;
    const char* m_at;
    const char* m_end;
    bool m_in_string = false;
    bool m_escaped = false;
};

// The reader's message for a syntax error in `text`.
std::string syntax_error_text(std::string_view text, const nlohmann::json::parse_error& e);

// Feeds `text` to `builder` (a BoundedTreeBuilder<J> or derived). The errors are those of
// parse_json; a builder that stops the parse for a reason of its own gets "stopped" and words
// its own error.
template<typename J, typename Builder>
Result<void> parse_into(std::string_view text, Builder& builder)
{
    bool parsed = false;
    try {
        parsed = nlohmann::detail::parser<J, TextInput>(TextInput(text)).sax_parse(&builder, true);
    } catch (const nlohmann::json::parse_error& e) {
        return fail(syntax_error_text(text, e), "json");
    } catch (const std::exception& e) {
        return fail(json_error_text(e), "json");
    }
    if (!parsed)
        return fail(builder.too_deep() ? too_deep_text() : std::string("stopped"), "json");
    return {};
}

} // namespace json_detail

// The chat.json form: two-space indentation, members sorted at every level, no trailing
// newline, non-ASCII kept as UTF-8, invalid UTF-8 replaced rather than thrown.
std::string dump_sorted(const Json& value);
// One-line compact form (for wire bodies and JSON lines); invalid UTF-8 replaced.
std::string dump_compact(const Json& value);
std::string dump_compact(const OrderedJson& value);
// Two-space indentation in insertion order, no trailing newline; invalid UTF-8 replaced.
std::string dump_pretty(const OrderedJson& value);

// Lossy UTF-8: invalid sequences become U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Converts with the type's from_json; the reader's exception becomes an Error.
template<typename T, typename J>
Result<T> json_get(const J& value)
{
    try {
        return value.template get<T>();
    } catch (const std::exception& e) {
        return fail(json_error_text(e), "json");
    }
}

} // namespace qv

// Optional members are written as null and read from null or absence.
NLOHMANN_JSON_NAMESPACE_BEGIN
template<typename T>
struct adl_serializer<std::optional<T>> {
    template<typename BasicJson>
    static void to_json(BasicJson& j, const std::optional<T>& v)
    {
        if (v)
            j = *v;
        else
            j = nullptr;
    }
    template<typename BasicJson>
    static void from_json(const BasicJson& j, std::optional<T>& v)
    {
        if (j.is_null())
            v = std::nullopt;
        else
            v = j.template get<T>();
    }
};
NLOHMANN_JSON_NAMESPACE_END

namespace qv::record {

// The order in which a record's reader reports the faults of a value that has several.
enum class FaultOrder {
    // Field by field in declared order; the first fault wins, a missing field included.
    Declared,
    // The fields that may be left out (optional or defaulted) first, then the required ones:
    // a wrong type of the former is reported before a missing one of the latter.
    OptionalFirst,
};

// What a record states beside its fields, as a member `static constexpr qv::record::Rules RULES`.
struct Rules {
    FaultOrder order = FaultOrder::Declared;
    // Fields that are not optional but keep their default value when absent: names separated
    // by spaces.
    std::string_view defaulted = {};
    // Refuse the array form (after its length is checked).
    bool objects_only = false;
};

template<typename T, typename M>
struct Field {
    using Member = M;
    std::string_view name;
    M T::*member;
};

// The fields of record T in declared order.
template<typename T, typename... Ms>
struct Fields {
    std::tuple<Field<T, Ms>...> list;

    // A member of T or of one of its bases.
    template<typename C, typename M>
    constexpr Fields<T, Ms..., M> add(std::string_view name, M C::*member) const
    {
        return { std::tuple_cat(list, std::tuple<Field<T, M>>(Field<T, M> { name, static_cast<M T::*>(member) })) };
    }
    // Every field of a base record after these, in its own order.
    template<typename B, typename... Bs>
    constexpr auto then(const Fields<B, Bs...>& base) const
    {
        return std::apply([this](const auto&... f) { return (*this).add_all(f...); }, base.list);
    }
    template<typename... Fs>
    constexpr auto add_all(const Fs&... f) const
    {
        if constexpr (sizeof...(Fs) == 0)
            return *this;
        else
            return add_each(f...);
    }
    static constexpr size_t size() { return sizeof...(Ms); }

private:
    template<typename F, typename... Fs>
    constexpr auto add_each(const F& first, const Fs&... rest) const
    {
        auto next = add(first.name, first.member);
        if constexpr (sizeof...(Fs) == 0)
            return next;
        else
            return next.add_each(rest...);
    }
    template<typename, typename...>
    friend struct Fields;
};

template<typename T>
concept Record = requires(const T* p) {
    qv_record_fields(p);
    qv_record_name(p);
};

template<Record T>
constexpr auto fields_of()
{
    return qv_record_fields(static_cast<const T*>(nullptr));
}

// The record's name as its reader's messages give it ("expected struct {name}").
template<Record T>
constexpr std::string_view name_of()
{
    return qv_record_name(static_cast<const T*>(nullptr));
}

template<Record T>
constexpr Rules rules_of()
{
    if constexpr (requires { T::RULES; })
        return T::RULES;
    else
        return {};
}

// Calls `each(field)` for every field in declared order.
template<Record T, typename F>
constexpr void for_each_field(F&& each)
{
    std::apply([&](const auto&... field) { (each(field), ...); }, fields_of<T>().list);
}

template<Record T>
constexpr auto field_names()
{
    std::array<std::string_view, decltype(fields_of<T>())::size()> names {};
    size_t i = 0;
    for_each_field<T>([&](const auto& field) { names[i++] = field.name; });
    return names;
}

template<typename M>
inline constexpr bool is_optional = false;
template<typename M>
inline constexpr bool is_optional<std::optional<M>> = true;

// Whether `name` is one of the space-separated names of `list`.
constexpr bool names_contain(std::string_view list, std::string_view name)
{
    while (!list.empty()) {
        auto end = list.find(' ');
        if (list.substr(0, end) == name)
            return true;
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    return false;
}

template<Record T>
constexpr bool is_defaulted(std::string_view field)
{
    return names_contain(rules_of<T>().defaulted, field);
}

// Every name the rules list as defaulted is a field that is not optional.
template<Record T>
constexpr bool rules_name_fields()
{
    std::string_view list = rules_of<T>().defaulted;
    while (!list.empty()) {
        auto end = list.find(' ');
        auto name = list.substr(0, end);
        bool found = false;
        for_each_field<T>([&](const auto& field) {
            using M = typename std::remove_cvref_t<decltype(field)>::Member;
            found = found || (field.name == name && !is_optional<M>);
        });
        if (!found)
            return false;
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    return true;
}

template<typename J, Record T>
void write(J& out, const T& record)
{
    out = J::object();
    // An ordered object is a vector of members: one allocation instead of one per doubling.
    auto& members = out.template get_ref<typename J::object_t&>();
    if constexpr (requires { members.reserve(size_t(1)); })
        members.reserve(decltype(fields_of<T>())::size());
    for_each_field<T>([&](const auto& field) { out[std::string(field.name)] = record.*(field.member); });
}

// Absent keys keep the value of a default-constructed T.
template<typename J, Record T>
void read_lenient(const J& in, T& record)
{
    const T defaults {};
    for_each_field<T>([&](const auto& field) {
        record.*(field.member) = in.value(std::string(field.name), defaults.*(field.member));
    });
}

} // namespace qv::record

namespace qv {

// A request body: the fields in declared order (a Json sorts them), each empty optional left
// out.
template<typename J = OrderedJson, record::Record T>
J to_body(const T& record)
{
    J out = J::object();
    record::for_each_field<T>([&](const auto& field) {
        const auto& value = record.*(field.member);
        if constexpr (record::is_optional<std::remove_cvref_t<decltype(value)>>) {
            if (value)
                out[std::string(field.name)] = *value;
        } else {
            out[std::string(field.name)] = value;
        }
    });
    return out;
}

} // namespace qv

#define QV_RECORD_ADD_(field) .add(#field, &QvRecordSelf::field)

// QV_RECORD(Type, field...): the one definition of a record besides its struct. Its keys are
// written in declared order (into an OrderedJson; a Json sorts them), with absent (empty
// optional) values as null; no key is ever left out. qv::to_body writes it with empty
// optionals left out; qv::read_record (core/args.h) reads it with the reader's messages, and the
// command table takes an argument record's fields from it. nlohmann's own reading (get<Type>)
// fills absent keys from a default-constructed Type.
#define QV_RECORD(Type, ...)                                                                           \
    QV_RECORD_FROM_FIELDS_(Type, ::qv::record::Fields<Type>()                                          \
                                     NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QV_RECORD_ADD_, __VA_ARGS__)))

// QV_RECORD_EXTENDING(Type, Base, field...): a record that derives from record Base: its own
// fields first, then those of Base.
#define QV_RECORD_EXTENDING(Type, Base, ...)                                                           \
    QV_RECORD_FROM_FIELDS_(Type, ::qv::record::Fields<Type>()                                          \
                                     NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QV_RECORD_ADD_, __VA_ARGS__)) \
                                         .then(qv_record_fields(static_cast<const Base*>(nullptr))))

#define QV_RECORD_UNPAREN_(...) __VA_ARGS__

// QV_RECORD_AROUND(Type, (field...), Base, (field...)): a record that derives from record Base:
// the first own fields, then those of Base, then the other own fields.
#define QV_RECORD_AROUND(Type, Before, Base, After)                                                    \
    QV_RECORD_FROM_FIELDS_(                                                                            \
        Type, ::qv::record::Fields<Type>()                                                             \
                  NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QV_RECORD_ADD_, QV_RECORD_UNPAREN_ Before))   \
                      .then(qv_record_fields(static_cast<const Base*>(nullptr)))                       \
                          NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(QV_RECORD_ADD_, QV_RECORD_UNPAREN_ After)))

#define QV_RECORD_FROM_FIELDS_(Type, fields)                                                           \
    [[maybe_unused]] constexpr auto qv_record_fields(const Type*)                                      \
    {                                                                                                  \
        using QvRecordSelf = Type;                                                                     \
        return fields;                                                                                 \
    }                                                                                                  \
    [[maybe_unused]] constexpr std::string_view qv_record_name(const Type*) { return #Type; }          \
    static_assert(::qv::record::rules_name_fields<Type>(), "a defaulted name of " #Type " is not a plain field"); \
    inline void to_json(nlohmann::json& j, const Type& record) { ::qv::record::write(j, record); }    \
    inline void to_json(nlohmann::ordered_json& j, const Type& record) { ::qv::record::write(j, record); } \
    inline void from_json(const nlohmann::json& j, Type& record) { ::qv::record::read_lenient(j, record); } \
    inline void from_json(const nlohmann::ordered_json& j, Type& record) { ::qv::record::read_lenient(j, record); }
