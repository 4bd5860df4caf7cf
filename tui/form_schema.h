#pragma once
// A tool's input form, read from the small subset of JSON Schema that module tools carry,
// and the check of a filled-in inputs object against it. Pure: no state, no output.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace qv::tui::form_schema {

struct Text {
    std::optional<uint64_t> min_length;
    std::optional<uint64_t> max_length;
};
struct Textarea {
    std::optional<uint64_t> min_length;
    std::optional<uint64_t> max_length;
};
struct Number {
    std::optional<double> minimum;
    std::optional<double> maximum;
    bool integer = false;
};
struct Select {
    std::vector<std::string> options;
};
struct Boolean { };

using FieldKind = std::variant<Text, Textarea, Number, Select, Boolean>;

struct FormField {
    std::string name;
    std::string title;
    FieldKind kind;
    bool required = false;
    std::optional<Json> default_value;

    bool is_boolean() const { return std::holds_alternative<Boolean>(kind); }
};

struct FormSchema {
    std::vector<FormField> fields;
};

// "text", "textarea", "number", "select", "boolean".
std::string_view kind_name(const FieldKind& kind);

Result<FormSchema> parse_form_schema(const Json& schema);
Result<void> validate_inputs(const FormSchema& schema, const Json& inputs);

// Shortest text that reads back as the same double, never in exponent form.
std::string format_bound(double value);

} // namespace qv::tui::form_schema
