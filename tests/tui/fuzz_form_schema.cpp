// libFuzzer target: any bytes that read as JSON go through the form schema parser, and every
// schema it accepts validates a few inputs objects without failing on its own terms.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "form_schema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace qv::tui::form_schema;
    auto doc = qv::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!doc)
        return 0;
    auto schema = parse_form_schema(*doc);
    if (!schema) {
        if (schema.error().message.empty())
            __builtin_trap();
        return 0;
    }
    // Fields come in ascending key order, one per property.
    for (size_t i = 1; i < schema->fields.size(); ++i)
        if (!(schema->fields[i - 1].name < schema->fields[i].name))
            __builtin_trap();
    if (schema->fields.size() != (*doc)["properties"].size())
        __builtin_trap();
    qv::Json inputs = qv::Json::object();
    for (const auto& f : schema->fields)
        inputs[f.name] = f.default_value.value_or(qv::Json(nullptr));
    (void)validate_inputs(*schema, inputs);
    (void)validate_inputs(*schema, qv::Json::object());
    if (validate_inputs(*schema, qv::Json::array()))
        __builtin_trap();
    return 0;
}
