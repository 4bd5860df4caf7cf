#include "core/args.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace qv {
namespace {

template<typename T>
using Conv = std::expected<T, std::string>;

// Shortest round-trip digits written out without an exponent, always with a decimal point.
std::string float_text(double d)
{
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d < 0 ? "-inf" : "inf";
    std::string s = fmt::format("{}", d);
    if (auto e = s.find('e'); e != std::string::npos) {
        std::string mant = s.substr(0, e);
        int exp = std::stoi(s.substr(e + 1));
        bool neg = !mant.empty() && mant[0] == '-';
        if (neg)
            mant.erase(0, 1);
        size_t dot = mant.find('.');
        long point = static_cast<long>(dot == std::string::npos ? mant.size() : dot) + exp;
        std::string digits;
        for (char c : mant)
            if (c != '.')
                digits += c;
        long n = static_cast<long>(digits.size());
        if (point <= 0)
            s = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
        else if (point >= n)
            s = digits + std::string(static_cast<size_t>(point - n), '0');
        else
            s = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
        if (neg)
            s.insert(0, "-");
    }
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

// A quoted string with quotes, backslashes and control characters escaped.
std::string quoted_text(std::string_view s)
{
    std::string out = "\"";
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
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
        case 0:
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += ch;
        }
    }
    out += '"';
    return out;
}

std::string invalid_type(const Json& v, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_json_kind(v), expected);
}

std::string invalid_value(const Json& v, std::string_view expected)
{
    return fmt::format("invalid value: {}, expected {}", describe_json_kind(v), expected);
}

Conv<std::string> to_text(const Json& v)
{
    if (!v.is_string())
        return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Conv<bool> to_bool(const Json& v)
{
    if (!v.is_boolean())
        return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

// Whole JSON numbers within [lo, hi]; fractions and other kinds are type errors, whole
// numbers outside the range are value errors.
template<typename T>
Conv<T> to_int(const Json& v, std::string_view name)
{
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(hi))
            return std::unexpected(invalid_value(v, name));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<int64_t>();
        if (i < 0 ? (lo == 0 || i < static_cast<int64_t>(lo)) : static_cast<uint64_t>(i) > static_cast<uint64_t>(hi))
            return std::unexpected(invalid_value(v, name));
        return static_cast<T>(i);
    }
    return std::unexpected(invalid_type(v, name));
}

Conv<double> to_f64(const Json& v)
{
    if (!v.is_number())
        return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
}

Conv<std::string> to_uuid(const Json& v)
{
    if (!v.is_string())
        return std::unexpected(invalid_type(v, "a formatted UUID string"));
    auto r = parse_uuid(v.get_ref<const std::string&>());
    if (!r)
        return std::unexpected(fmt::format("UUID parsing failed: {}", r.error().message));
    return std::move(*r);
}

Conv<Json> to_json_value(const Json& v) { return v; }

template<typename T, typename Wrap>
Result<T> required(const Json* v, Conv<T> (*conv)(const Json&), Wrap&& wrap, std::string missing)
{
    if (!v)
        return std::unexpected(wrap(missing));
    auto r = conv(*v);
    if (!r)
        return std::unexpected(wrap(r.error()));
    return std::move(*r);
}

template<typename T, typename Wrap>
Result<std::optional<T>> optional(const Json* v, Conv<T> (*conv)(const Json&), Wrap&& wrap)
{
    if (!v || v->is_null())
        return std::optional<T>();
    auto r = conv(*v);
    if (!r)
        return std::unexpected(wrap(r.error()));
    return std::optional<T>(std::move(*r));
}

Conv<uint64_t> to_u64(const Json& v) { return to_int<uint64_t>(v, "u64"); }
Conv<int64_t> to_i64(const Json& v) { return to_int<int64_t>(v, "i64"); }
Conv<uint32_t> to_u32(const Json& v) { return to_int<uint32_t>(v, "u32"); }
Conv<uint16_t> to_u16(const Json& v) { return to_int<uint16_t>(v, "u16"); }

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

} // namespace

std::string describe_json_kind(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string:
        return "string " + quoted_text(v.get_ref<const std::string&>());
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    }
    return "unknown";
}

Result<std::string> parse_uuid(std::string_view text)
{
    size_t offset = 0;
    std::string_view body = text;
    if (body.starts_with("urn:uuid:")) {
        offset = 9;
        body.remove_prefix(9);
    } else if (body.size() >= 2 && body.front() == '{' && body.back() == '}') {
        offset = 1;
        body = body.substr(1, body.size() - 2);
    }
    for (size_t i = 0; i < body.size(); ++i) {
        if (!is_hex(body[i]) && body[i] != '-')
            return failf("invalid character `{}` at {}: expected a hex digit or `-`", body[i], offset + i + 1);
    }
    std::string hex;
    if (body.find('-') == std::string_view::npos) {
        if (body.size() != 32)
            return failf("invalid length {}: expected 32 hex digits, or 36 characters with hyphens", body.size());
        hex = body;
    } else {
        static constexpr size_t GROUPS[] = { 8, 4, 4, 4, 12 };
        size_t count = 1;
        for (char c : body)
            count += c == '-';
        if (count != 5)
            return failf("invalid group count: expected 5, found {}", count);
        size_t start = 0;
        for (size_t g = 0; g < 5; ++g) {
            size_t end = body.find('-', start);
            if (end == std::string_view::npos)
                end = body.size();
            size_t len = end - start;
            if (len != GROUPS[g])
                return failf("invalid group length in group {}: expected {}, found {}", g + 1, GROUPS[g], len);
            hex += body.substr(start, len);
            start = end + 1;
        }
    }
    std::string out;
    for (size_t i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            out += '-';
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(hex[i])));
    }
    return out;
}

Error bytes_payload_error(std::string_view command, std::string_view key)
{
    return Error(fmt::format("invalid args `{}` for command `{}`: command {} expected a value for key {} but the IPC "
                             "call used a bytes payload",
                             key, command, command, key));
}

// --- ArgDecoder ---

const Json* ArgDecoder::find(std::string_view key) const
{
    if (!m_args.is_object())
        return nullptr;
    auto it = m_args.find(key);
    return it == m_args.end() ? nullptr : &*it;
}

Error ArgDecoder::wrap(std::string_view key, std::string_view message) const
{
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, message));
}

Error ArgDecoder::record_error(std::string_view key, std::string_view message) const { return wrap(key, message); }

#define QV_ARG_PAIR(Name, Type, conv)                                                                        \
    Result<Type> ArgDecoder::Name(std::string_view key) const                                                \
    {                                                                                                        \
        return required<Type>(                                                                               \
            find(key), conv, [&](std::string_view m) { return wrap(key, m); },                               \
            fmt::format("command {} missing required key {}", m_command, key));                              \
    }                                                                                                        \
    Result<std::optional<Type>> ArgDecoder::opt_##Name(std::string_view key) const                           \
    {                                                                                                        \
        return optional<Type>(find(key), conv, [&](std::string_view m) { return wrap(key, m); });            \
    }

QV_ARG_PAIR(text, std::string, to_text)
QV_ARG_PAIR(boolean, bool, to_bool)
QV_ARG_PAIR(u64, uint64_t, to_u64)
QV_ARG_PAIR(i64, int64_t, to_i64)
QV_ARG_PAIR(u32, uint32_t, to_u32)
QV_ARG_PAIR(u16, uint16_t, to_u16)
QV_ARG_PAIR(f64, double, to_f64)
QV_ARG_PAIR(uuid, std::string, to_uuid)

Result<Json> ArgDecoder::value(std::string_view key) const
{
    const Json* v = find(key);
    if (!v)
        return std::unexpected(wrap(key, fmt::format("command {} missing required key {}", m_command, key)));
    return *v;
}

Result<std::optional<Json>> ArgDecoder::opt_value(std::string_view key) const
{
    const Json* v = find(key);
    if (!v || v->is_null())
        return std::optional<Json>();
    return std::optional<Json>(*v);
}

Result<const Json*> ArgDecoder::raw(std::string_view key) const
{
    const Json* v = find(key);
    if (!v)
        return std::unexpected(wrap(key, fmt::format("command {} missing required key {}", m_command, key)));
    return v;
}

Result<RecordReader> ArgDecoder::record(std::string_view key, std::string_view struct_name,
                                        std::initializer_list<std::string_view> fields) const
{
    return record(key, struct_name, std::span<const std::string_view>(fields.begin(), fields.size()));
}

Result<RecordReader> ArgDecoder::record(std::string_view key, std::string_view struct_name,
                                        std::span<const std::string_view> fields) const
{
    const Json* v = TRY(raw(key));
    RecordReader reader(*v, struct_name, fields);
    reader.m_command = m_command;
    reader.m_key = key;
    reader.m_wrap = true;
    TRY(reader.check());
    return reader;
}

Result<std::optional<RecordReader>> ArgDecoder::opt_record(std::string_view key, std::string_view struct_name,
                                                           std::initializer_list<std::string_view> fields) const
{
    const Json* v = find(key);
    if (!v || v->is_null())
        return std::optional<RecordReader>();
    return std::optional<RecordReader>(TRY(record(key, struct_name, fields)));
}

#undef QV_ARG_PAIR

// --- RecordReader ---

RecordReader::RecordReader(const Json& value, std::string_view struct_name,
                           std::initializer_list<std::string_view> fields)
    : RecordReader(value, struct_name, std::span<const std::string_view>(fields.begin(), fields.size()))
{
}

RecordReader::RecordReader(const Json& value, std::string_view struct_name, std::span<const std::string_view> fields)
    : m_value(value)
    , m_struct(struct_name)
{
    for (auto f : fields)
        m_fields.emplace_back(f);
}

bool RecordReader::has(std::string_view field) const
{
    if (m_value.is_object())
        return m_value.contains(field);
    if (!m_value.is_array())
        return false;
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i] == field)
            return i < m_value.size();
    return false;
}

Error RecordReader::fault(std::string message) const
{
    if (!m_wrap)
        return Error(std::move(message));
    return Error(fmt::format("invalid args `{}` for command `{}`: {}", m_key, m_command, message));
}

Result<void> RecordReader::check() const
{
    if (m_value.is_object())
        return {};
    if (m_value.is_array()) {
        if (m_value.size() > m_fields.size())
            return std::unexpected(fault(fmt::format("invalid length {}, expected fewer elements in array", m_value.size())));
        return {};
    }
    return std::unexpected(fault(invalid_type(m_value, "struct " + m_struct)));
}

// The value of a field, or null when absent; a short array fails with its length.
Result<const Json*> RecordReader::lookup(std::string_view field) const
{
    if (m_value.is_object()) {
        auto it = m_value.find(field);
        return it == m_value.end() ? nullptr : &*it;
    }
    if (!m_value.is_array())
        return std::unexpected(fault(invalid_type(m_value, "struct " + m_struct)));
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i] != field)
            continue;
        if (i >= m_value.size())
            return std::unexpected(fault(fmt::format("invalid length {}, expected struct {} with {} elements",
                                                     m_value.size(), m_struct, m_fields.size())));
        return &m_value[i];
    }
    // A field the caller did not declare: absent.
    return nullptr;
}

#define QV_FIELD_PAIR(Name, Type, conv)                                                                      \
    Result<Type> RecordReader::Name(std::string_view field) const                                           \
    {                                                                                                        \
        const Json* v = TRY(lookup(field));                                                                  \
        return required<Type>(                                                                               \
            v, conv, [&](std::string_view m) { return fault(std::string(m)); },                              \
            fmt::format("missing field `{}`", field));                                                       \
    }                                                                                                        \
    Result<std::optional<Type>> RecordReader::opt_##Name(std::string_view field) const                      \
    {                                                                                                        \
        const Json* v = TRY(lookup(field));                                                                  \
        return optional<Type>(v, conv, [&](std::string_view m) { return fault(std::string(m)); });           \
    }

QV_FIELD_PAIR(text, std::string, to_text)
QV_FIELD_PAIR(boolean, bool, to_bool)
QV_FIELD_PAIR(u64, uint64_t, to_u64)
QV_FIELD_PAIR(i64, int64_t, to_i64)
QV_FIELD_PAIR(f64, double, to_f64)
QV_FIELD_PAIR(value, Json, to_json_value)

#undef QV_FIELD_PAIR

} // namespace qv
