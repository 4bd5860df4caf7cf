/*
 * Turns a JSON schema of one flat object into typed form fields, and checks a set of inputs
 * against those fields. parse_form_schema reads the root and hands each property to field_kind,
 * which picks the field's kind and collects its bounds. validate_inputs later applies the bounds,
 * and format_bound writes them for its messages. Both public steps stop at the first problem and
 * return a message about it, so a caller never gets a partial form or a list of errors.
 */
#include "form_schema.h"

#include <charconv>
#include <cmath>

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"

namespace qv::tui::form_schema {

// The numbers are positions in the FieldKind variant, so reordering its alternatives changes the
// names without a compile error.
std::string_view kind_name(const FieldKind& kind)
{
    switch (kind.index()) {
    case 0: return "text";
    case 1: return "textarea";
    case 2: return "number";
    case 3: return "select";
    default: return "boolean";
    }
}

namespace {

// A count bound: only a non-negative JSON integer (5.0 is not one).
std::optional<uint64_t> count_bound(const Json& prop, const char* key)
{
    auto it = prop.find(key);
    if (it == prop.end())
        return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<uint64_t>();
    // A non-negative value can also be held as a signed integer, hence this second test. A
    // negative, fractional or non-numeric bound is treated as absent and does not fail the schema.
    if (it->is_number_integer() && it->get<int64_t>() >= 0)
        return static_cast<uint64_t>(it->get<int64_t>());
    return std::nullopt;
}

std::optional<double> number_bound(const Json& prop, const char* key)
{
    auto it = prop.find(key);
    if (it == prop.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

Result<FieldKind> field_kind(const std::string& key, const std::string& type, const Json& prop)
{
    if (type == "string") {
        // An enum array takes precedence: format and the length bounds are then not read. Entries
        // that are not strings are left out of the options. An enum that is not an array is
        // ignored, and the field becomes a text one.
        if (auto e = prop.find("enum"); e != prop.end() && e->is_array()) {
            Select s;
            for (const auto& o : *e)
                if (o.is_string())
                    s.options.push_back(o.get<std::string>());
            return s;
        }
        auto min = count_bound(prop, "minLength");
        auto max = count_bound(prop, "maxLength");
        auto f = prop.find("format");
        if (f != prop.end() && f->is_string() && (*f == "textarea" || *f == "long-text"))
            return Textarea { min, max };
        return Text { min, max };
    }
    if (type == "integer" || type == "number")
        return Number { number_bound(prop, "minimum"), number_bound(prop, "maximum"), type == "integer" };
    if (type == "boolean")
        return Boolean {};
    return failf("property `{}` has unsupported type \"{}\" (form_schema parser supports string, integer, "
                 "number, boolean)",
        key, type);
}

} // namespace

Result<FormSchema> parse_form_schema(const Json& schema)
{
    if (!schema.is_object())
        return fail("form_schema root must be a JSON object");
    auto type = schema.find("type");
    if (type == schema.end() || !type->is_string())
        return fail("form_schema is missing required `type` field");
    if (type->get<std::string>() != "object")
        return failf("form_schema `type` must be \"object\", got \"{}\"", type->get<std::string>());
    auto props = schema.find("properties");
    if (props == schema.end())
        return fail("form_schema is missing `properties`");
    if (!props->is_object())
        return fail("form_schema `properties` must be an object");

    // Collected before the properties so that each field can look itself up. A missing or
    // non-array `required` makes every field optional, and names without a matching property have
    // no effect.
    std::vector<std::string> required;
    if (auto r = schema.find("required"); r != schema.end() && r->is_array())
        for (const auto& n : *r)
            if (n.is_string())
                required.push_back(n.get<std::string>());

    FormSchema out;
    // Json keeps object members sorted by key bytes, which is the form order.
    for (const auto& [key, prop] : props->items()) {
        if (!prop.is_object())
            return failf("property `{}` must be a JSON object", key);
        FormField field;
        field.name = key;
        auto title = prop.find("title");
        // A missing or non-string title falls back to the key, so there is always a label for the
        // form and the messages.
        field.title = (title != prop.end() && title->is_string()) ? title->get<std::string>() : key;
        field.required = std::find(required.begin(), required.end(), key) != required.end();
        if (auto d = prop.find("default"); d != prop.end())
            field.default_value = *d;
        auto t = prop.find("type");
        if (t == prop.end() || !t->is_string())
            return failf("property `{}` is missing `type`", key);
        // An unsupported type in one property fails the whole schema, since TRY returns from here
        // and drops the fields gathered so far.
        field.kind = TRY(field_kind(key, t->get<std::string>(), prop));
        out.fields.push_back(std::move(field));
    }
    return out;
}

// Writes a bound without an exponent, using the fewest fraction digits that still read back as the
// same double. 5 comes out as "5" at once. 1e-7 first comes out in scientific form, so the loop
// tries 0, 1, 2 and more fraction digits until "0.0000001" parses back to an equal value.
std::string format_bound(double value)
{
    // Shortest round-trip digits, then written out in fixed notation.
    char buf[512];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general);
    if (ec != std::errc())
        return fmt::format("{}", value);
    std::string_view sci(buf, static_cast<size_t>(end - buf));
    if (sci.find('e') == std::string_view::npos)
        return std::string(sci);
    if (!std::isfinite(value))
        return std::string(sci);
    // Precision from the shortest form: fixed with exactly as many fraction digits as needed.
    for (int prec = 0; prec < 400; ++prec) {
        auto [e2, ec2] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, prec);
        if (ec2 != std::errc())
            break;
        std::string s(buf, static_cast<size_t>(e2 - buf));
        double back = 0;
        std::from_chars(s.data(), s.data() + s.size(), back);
        // Exact comparison is intended: the first precision that restores the same double is the
        // shortest that loses nothing.
        if (back == value)
            return s;
    }
    return std::string(sci);
}

// Goes through the schema's fields, not the inputs, so keys unknown to the schema pass unnoticed.
// A missing key fails only for a required field. A key that is present is checked even when its
// value is null, which then fails as the wrong type.
Result<void> validate_inputs(const FormSchema& schema, const Json& inputs)
{
    if (!inputs.is_object())
        return fail("inputs must be a JSON object");
    for (const auto& f : schema.fields) {
        auto it = inputs.find(f.name);
        if (it == inputs.end()) {
            if (f.required)
                return failf("`{}` is required", f.title);
            continue;
        }
        const Json& v = *it;
        // Shared by Text and Textarea, which differ in kind but have the same limits. Length is
        // counted in Unicode characters, not bytes, so "é" as one code point counts as 1. Both
        // limits are inclusive.
        auto check_text = [&](const std::optional<uint64_t>& min, const std::optional<uint64_t>& max) -> Result<void> {
            if (!v.is_string())
                return failf("`{}` must be a string", f.title);
            auto n = text::scalar_count(v.get_ref<const std::string&>());
            if (min && n < *min)
                return failf("`{}` must be at least {} characters", f.title, *min);
            if (max && n > *max)
                return failf("`{}` must be at most {} characters", f.title, *max);
            return {};
        };
        if (auto* t = std::get_if<Text>(&f.kind)) {
            TRY(check_text(t->min_length, t->max_length));
        } else if (auto* ta = std::get_if<Textarea>(&f.kind)) {
            TRY(check_text(ta->min_length, ta->max_length));
        } else if (auto* n = std::get_if<Number>(&f.kind)) {
            if (!v.is_number())
                return failf("`{}` must be a number", f.title);
            double x = v.get<double>();
            // Tests the value and not how JSON stores it: 5.0 passes as an integer, 5.5 leaves 0.5
            // and fails.
            if (n->integer && x - std::trunc(x) != 0)
                return failf("`{}` must be an integer", f.title);
            if (n->minimum && x < *n->minimum)
                return failf("`{}` must be ≥ {}", f.title, format_bound(*n->minimum));
            if (n->maximum && x > *n->maximum)
                return failf("`{}` must be ≤ {}", f.title, format_bound(*n->maximum));
        } else if (auto* s = std::get_if<Select>(&f.kind)) {
            if (!v.is_string())
                return failf("`{}` must be a string", f.title);
            // The match is exact, including case, and the message lists the options in schema
            // order.
            if (std::find(s->options.begin(), s->options.end(), v.get<std::string>()) == s->options.end())
                return failf("`{}` must be one of: {}", f.title, fmt::join(s->options, ", "));
        } else if (!v.is_boolean()) {
            // Boolean is the one kind left at this point. The strings "true" and "false" are
            // refused, so form text has to be converted beforehand.
            return failf("`{}` must be true or false", f.title);
        }
    }
    return {};
}

} // namespace qv::tui::form_schema
