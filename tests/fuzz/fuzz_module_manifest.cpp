// installer.json: an accepted manifest writes back (all its keys) to a text that reads as the
// same manifest; a refusal is the JSON reader's or the manifest reader's own text.
#include <string>

#include "modules/manifest.h"
#include "record_check.h"

using qv::fuzz::check;
namespace manifest = qv::modules::manifest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto parsed = manifest::parse(qv::fuzz::text_of(data, size));
    if (!parsed) {
        qv::fuzz::check_error(parsed.error().message,
            { "parse error", "EOF while parsing a value at ", "nested deeper than ", "duplicate field `",
                "number overflow", "missing field `", "invalid type: " },
            "manifest error text");
        return 0;
    }
    auto written = manifest::to_json(*parsed);
    check(written.size() == 13, "written manifest without its thirteen keys");
    auto again = manifest::parse(qv::dump_compact(written));
    check(again.has_value(), "a written manifest does not read back");
    check(manifest::to_json(*again) == written, "a written manifest reads back as another");
    (void)manifest::assert_version_compatible_with_module(*parsed);
    (void)manifest::is_plain_file_name(parsed->binary.name);
    return 0;
}
