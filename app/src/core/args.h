#pragma once
// Typed decoding of a command's JSON arguments object, with the dispatcher's error texts:
//   "invalid args `{key}` for command `{cmd}`: {message}"
// where message is e.g. "command {cmd} missing required key {key}",
// "invalid type: string \"x\", expected u64", "invalid value: integer `-1`, expected u64".

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "core/json.h"

namespace qv {

// How a JSON value is named in a type error: `null`, `boolean \`true\``, `integer \`5\``,
// `floating point \`1.5\``, `string "x"`, `sequence`, `map`.
std::string describe_json_kind(const Json& value);

class RecordReader;

class ArgDecoder {
public:
    ArgDecoder(std::string_view command, const Json& args) : m_command(command), m_args(args) {}

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> opt_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<bool>> opt_boolean(std::string_view key) const;
    Result<uint64_t> u64(std::string_view key) const;
    Result<std::optional<uint64_t>> opt_u64(std::string_view key) const;
    Result<int64_t> i64(std::string_view key) const;
    Result<std::optional<int64_t>> opt_i64(std::string_view key) const;
    // Smaller integer widths: out of range is an invalid value, e.g. "expected u32".
    Result<uint32_t> u32(std::string_view key) const;
    Result<std::optional<uint32_t>> opt_u32(std::string_view key) const;
    Result<uint16_t> u16(std::string_view key) const;
    Result<std::optional<uint16_t>> opt_u16(std::string_view key) const;
    // Floating point (any JSON number).
    Result<double> f64(std::string_view key) const;
    Result<std::optional<double>> opt_f64(std::string_view key) const;
    // A UUID in hyphenated, simple, braced or urn:uuid: form, returned lower-cased and
    // hyphenated. Not a string: "invalid type: ..., expected a formatted UUID string";
    // a string that does not parse: "UUID parsing failed: {reason}".
    Result<std::string> uuid(std::string_view key) const;
    Result<std::optional<std::string>> opt_uuid(std::string_view key) const;
    // Any JSON value (required: absent fails; null is a value).
    Result<Json> value(std::string_view key) const;
    Result<std::optional<Json>> opt_value(std::string_view key) const;
    // The raw JSON at key for record decoding by the caller (required); use `record_error`
    // to wrap a record's own decoding message.
    Result<const Json*> raw(std::string_view key) const;
    Error record_error(std::string_view key, std::string_view message) const;
    // A record argument, checked for its shape; the reader's errors come wrapped for key.
    // `fields`: every field name of the record, in declaration order.
    Result<RecordReader> record(std::string_view key, std::string_view struct_name,
                                std::initializer_list<std::string_view> fields) const;
    Result<RecordReader> record(std::string_view key, std::string_view struct_name,
                                std::span<const std::string_view> fields) const;
    // Absent or null gives none.
    Result<std::optional<RecordReader>> opt_record(std::string_view key, std::string_view struct_name,
                                                   std::initializer_list<std::string_view> fields) const;
    // A record argument read whole from its definition (QV_RECORD).
    template<record::Record T>
    Result<T> record(std::string_view key) const;

    // The wrapped error text for key with an inner message.
    Error wrap(std::string_view key, std::string_view message) const;

    std::string_view command() const { return m_command; }
    const Json& args() const { return m_args; }

private:
    const Json* find(std::string_view key) const;
    std::string m_command;
    // A copy, so a decoder handed to an asynchronous task cannot outlive its arguments.
    Json m_args;
};

// The failure for a call whose payload is raw bytes instead of a JSON object.
Error bytes_payload_error(std::string_view command, std::string_view key);

// Parses a UUID (forms as ArgDecoder::uuid); the error is the parser's reason alone.
Result<std::string> parse_uuid(std::string_view text);

// Reads a record: a JSON object by field name (other keys ignored) or a JSON array holding
// the fields in declaration order. Messages are the reader's own, ready for
// ArgDecoder::record_error: "missing field `name`", "invalid type: integer `5`, expected a
// string", "invalid type: string \"x\", expected struct AddTaskArgs",
// "invalid length 1, expected struct AddTaskArgs with 4 elements".
class RecordReader {
public:
    // `fields`: every field name of the record, in declaration order.
    RecordReader(const Json& value, std::string_view struct_name, std::initializer_list<std::string_view> fields);
    RecordReader(const Json& value, std::string_view struct_name, std::span<const std::string_view> fields);

    // Call first (ArgDecoder::record does): whether the value has the shape of the record.
    Result<void> check() const;
    // Whether the value carries the field: the key in an object (null included), a position
    // within an array.
    bool has(std::string_view field) const;

    Result<std::string> text(std::string_view field) const;
    Result<std::optional<std::string>> opt_text(std::string_view field) const;
    Result<bool> boolean(std::string_view field) const;
    Result<std::optional<bool>> opt_boolean(std::string_view field) const;
    Result<uint64_t> u64(std::string_view field) const;
    Result<std::optional<uint64_t>> opt_u64(std::string_view field) const;
    Result<int64_t> i64(std::string_view field) const;
    Result<std::optional<int64_t>> opt_i64(std::string_view field) const;
    Result<double> f64(std::string_view field) const;
    Result<std::optional<double>> opt_f64(std::string_view field) const;
    // Any JSON value: required (absent fails, null is a value), or optional (absent or null
    // gives none).
    Result<Json> value(std::string_view field) const;
    Result<std::optional<Json>> opt_value(std::string_view field) const;

    // A fault of the value, wrapped as an argument error when read through ArgDecoder::record.
    Error fault(std::string message) const;

private:
    friend class ArgDecoder;
    Result<const Json*> lookup(std::string_view field) const;
    const Json& m_value;
    std::string m_struct;
    std::vector<std::string> m_fields;
    // Set when read through ArgDecoder::record: errors are wrapped as argument errors.
    std::string m_command;
    std::string m_key;
    bool m_wrap = false;
};

template<record::Record T>
Result<T> read_record(const Json& value);

namespace record_reading {

template<typename M>
inline constexpr bool is_vector = false;
template<typename M>
inline constexpr bool is_vector<std::vector<M>> = true;

template<typename M>
Result<M> required(const RecordReader& r, std::string_view field);

// The elements of a sequence field, each of M: a text or a record.
template<typename M>
Result<std::vector<M>> elements(const RecordReader& r, const Json& value)
{
    if (!value.is_array())
        return std::unexpected(r.fault(fmt::format("invalid type: {}, expected a sequence", describe_json_kind(value))));
    std::vector<M> out;
    out.reserve(value.size());
    for (const auto& item : value) {
        if constexpr (std::is_same_v<M, std::string>) {
            if (!item.is_string())
                return std::unexpected(r.fault(fmt::format("invalid type: {}, expected a string", describe_json_kind(item))));
            out.push_back(item.get<std::string>());
        } else {
            auto element = read_record<M>(item);
            if (!element)
                return std::unexpected(r.fault(std::move(element.error().message)));
            out.push_back(std::move(*element));
        }
    }
    return out;
}

template<typename M>
Result<M> required(const RecordReader& r, std::string_view field)
{
    if constexpr (std::is_same_v<M, std::string>)
        return r.text(field);
    else if constexpr (std::is_same_v<M, bool>)
        return r.boolean(field);
    else if constexpr (std::is_same_v<M, int64_t>)
        return r.i64(field);
    else if constexpr (std::is_same_v<M, uint64_t>)
        return r.u64(field);
    else if constexpr (std::is_same_v<M, double>)
        return r.f64(field);
    else if constexpr (std::is_same_v<M, Json>)
        return r.value(field);
    else if constexpr (is_vector<M>)
        return elements<typename M::value_type>(r, TRY(r.value(field)));
    else
        static_assert(sizeof(M) == 0, "a record field of a type the reader does not know");
}

template<typename M>
Result<std::optional<M>> optional(const RecordReader& r, std::string_view field)
{
    if constexpr (std::is_same_v<M, std::string>)
        return r.opt_text(field);
    else if constexpr (std::is_same_v<M, bool>)
        return r.opt_boolean(field);
    else if constexpr (std::is_same_v<M, int64_t>)
        return r.opt_i64(field);
    else if constexpr (std::is_same_v<M, uint64_t>)
        return r.opt_u64(field);
    else if constexpr (std::is_same_v<M, double>)
        return r.opt_f64(field);
    else if constexpr (std::is_same_v<M, Json>)
        return r.opt_value(field);
    else
        static_assert(sizeof(M) == 0, "an optional record field of a type the reader does not know");
}

// Reads one field into `out`; a defaulted field that is absent keeps its value.
template<record::Record T, typename F>
Result<void> read_field(const RecordReader& r, const F& field, T& out)
{
    using M = typename F::Member;
    auto& member = out.*(field.member);
    if constexpr (record::is_optional<M>) {
        member = TRY(optional<typename M::value_type>(r, field.name));
    } else {
        if (record::is_defaulted<T>(field.name) && !r.has(field.name))
            return {};
        member = TRY(required<M>(r, field.name));
    }
    return {};
}

template<record::Record T, typename F>
constexpr bool may_be_absent(const F& field)
{
    return record::is_optional<typename F::Member> || record::is_defaulted<T>(field.name);
}

} // namespace record_reading

// The fields of record T from a reader that passed check(), in the order of its rules.
template<record::Record T>
Result<T> read_fields(const RecordReader& r)
{
    T out {};
    std::optional<Error> fault;
    auto pass = [&](auto wanted) {
        record::for_each_field<T>([&](const auto& field) {
            if (fault || !wanted(field))
                return;
            if (auto read = record_reading::read_field(r, field, out); !read)
                fault = std::move(read.error());
        });
    };
    if constexpr (record::rules_of<T>().order == record::FaultOrder::OptionalFirst) {
        pass([](const auto& field) { return record_reading::may_be_absent<T>(field); });
        pass([](const auto& field) { return !record_reading::may_be_absent<T>(field); });
    } else {
        pass([](const auto&) { return true; });
    }
    if (fault)
        return std::unexpected(std::move(*fault));
    return out;
}

// Reads record T from a JSON object by field name (other keys ignored) or, unless its rules
// refuse it, from an array of its fields in declared order, with the reader's messages.
template<record::Record T>
Result<T> read_record(const Json& value)
{
    static constexpr auto names = record::field_names<T>();
    RecordReader r(value, record::name_of<T>(), std::span<const std::string_view>(names));
    TRY(r.check());
    if (record::rules_of<T>().objects_only && !value.is_object())
        return failf("invalid type: {}, expected struct {}", describe_json_kind(value), record::name_of<T>());
    return read_fields<T>(r);
}

template<record::Record T>
Result<T> ArgDecoder::record(std::string_view key) const
{
    static constexpr auto names = record::field_names<T>();
    auto r = TRY(record(key, record::name_of<T>(), std::span<const std::string_view>(names)));
    return read_fields<T>(r);
}

} // namespace qv
