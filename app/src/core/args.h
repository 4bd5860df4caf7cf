#pragma once
// Typed decoding of a command's JSON arguments object, with the dispatcher's error texts:
//   "invalid args `{key}` for command `{cmd}`: {message}"
// where message is e.g. "command {cmd} missing required key {key}",
// "invalid type: string \"x\", expected u64", "invalid value: integer `-1`, expected u64".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace qv {

// How a JSON value is named in a type error: `null`, `boolean \`true\``, `integer \`5\``,
// `floating point \`1.5\``, `string "x"`, `sequence`, `map`.
std::string describe_json_kind(const Json& value);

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
    // A UUID in hyphenated or simple form, returned lower-cased and hyphenated.
    Result<std::string> uuid(std::string_view key) const;
    Result<std::optional<std::string>> opt_uuid(std::string_view key) const;
    // Any JSON value (required: absent fails; null is a value).
    Result<Json> value(std::string_view key) const;
    Result<std::optional<Json>> opt_value(std::string_view key) const;
    // The raw JSON at key for record decoding by the caller (required); use `record_error`
    // to wrap a record's own decoding message.
    Result<const Json*> raw(std::string_view key) const;
    Error record_error(std::string_view key, std::string_view message) const;

    // The wrapped error text for key with an inner message.
    Error wrap(std::string_view key, std::string_view message) const;

    std::string_view command() const { return m_command; }
    const Json& args() const { return m_args; }

private:
    const Json* find(std::string_view key) const;
    std::string m_command;
    const Json& m_args;
};

} // namespace qv
