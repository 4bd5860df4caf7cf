// The dispatcher's argument decoding: every typed read of a call's arguments either gives the
// value the JSON holds or fails with the dispatcher's own wrapped text; the argument records
// the pages send read back from their own bodies.
#include <cmath>
#include <limits>
#include <string>

#include "agent_runs/commands.h"
#include "calendar/records.h"
#include "core/args.h"
#include "tasks/commands.h"
#include "core/text.h"
#include "record_check.h"

using qv::Json;
using qv::fuzz::check;

namespace {

// The input is parsed as JSON and becomes the arguments of one made-up command, and text that is
// not JSON ends the run at once. When the document is an object, its keys go one by one through
// read_key, which calls the decoder's typed reads on each. Inside it, typed judges the wording of
// failures and integer judges the values of the required whole-number reads. A last key is then
// tried on a document of any shape, and the same document is offered to each argument record for a
// round trip.
constexpr std::string_view COMMAND = "qv_fuzz_call";

// Looks at failures only. A successful read passes through unjudged, so the caller must check the
// value itself wherever it matters.
template<typename T>
void typed(const qv::Result<T>& got, const qv::ArgDecoder& args, std::string_view key, const char* what)
{
    if (!got) {
        auto prefix = fmt::format("invalid args `{}` for command `{}`: ", key, COMMAND);
        qv::fuzz::check_error(got.error().message, { prefix }, what);
    }
    (void)args;
}

// Works out separately from the decoder whether the argument fits T, then compares verdicts. The
// key must be present, because the lookup goes through a const reference and cannot insert a
// missing one.
template<typename T> void integer(const qv::ArgDecoder& args, std::string_view key, qv::Result<T> got, const char* what)
{
    typed(got, args, key, what);
    const Json& v = args.args()[std::string(key)];
    // The signed and unsigned forms are compared apart, so no negative number is cast to a huge
    // unsigned one. For uint16_t, 65535 fits, 65536 does not, and -1 fails against the minimum 0.
    // A number stored as floating point, such as 3.0, must be refused.
    bool fits = v.is_number_integer()
        && (v.is_number_unsigned() ? v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<T>::max())
                                   : v.get<int64_t>() >= static_cast<int64_t>(std::numeric_limits<T>::min())
                    && (v.get<int64_t>() < 0
                        || static_cast<uint64_t>(v.get<int64_t>())
                            <= static_cast<uint64_t>(std::numeric_limits<T>::max())));
    // This works both ways: refusing a number that fits is as much a failure as accepting one that
    // does not.
    check(got.has_value() == fits, what);
    if (got)
        check(v == Json(*got), what);
}

void read_key(const qv::ArgDecoder& args, std::string_view key)
{
    const Json& all = args.args();
    // The object test comes first, since the document may be an array or a plain value; present is
    // then false and the lookups below are skipped.
    bool present = all.is_object() && all.contains(std::string(key));
    auto text = args.text(key);
    typed(text, args, key, "text error");
    if (text)
        check(present && all[std::string(key)] == *text, "text other than the argument");
    auto opt_text = args.opt_text(key);
    typed(opt_text, args, key, "optional text error");
    // An empty optional is right only for a missing key or an explicit null; a number under the
    // key has to give an error instead.
    if (opt_text && !*opt_text)
        check(!present || all[std::string(key)].is_null(), "present text read as absent");
    typed(args.boolean(key), args, key, "boolean error");
    typed(args.opt_boolean(key), args, key, "optional boolean error");
    if (present) {
        integer<uint64_t>(args, key, args.u64(key), "u64 misread");
        integer<int64_t>(args, key, args.i64(key), "i64 misread");
        integer<uint32_t>(args, key, args.u32(key), "u32 misread");
        integer<uint16_t>(args, key, args.u16(key), "u16 misread");
    }
    typed(args.opt_u64(key), args, key, "optional u64 error");
    typed(args.opt_i64(key), args, key, "optional i64 error");
    typed(args.opt_u32(key), args, key, "optional u32 error");
    typed(args.opt_u16(key), args, key, "optional u16 error");
    auto f = args.f64(key);
    typed(f, args, key, "f64 error");
    if (f)
        check(std::isfinite(*f), "f64 not finite");
    typed(args.opt_f64(key), args, key, "optional f64 error");
    auto uuid = args.uuid(key);
    typed(uuid, args, key, "UUID error");
    if (uuid) {
        // The 36 characters are 32 hex digits and 4 hyphens.
        check(uuid->size() == 36 && qv::text::ascii_lower(*uuid) == *uuid, "UUID not lower-cased and hyphenated");
        auto again = qv::parse_uuid(*uuid);
        check(again && *again == *uuid, "UUID does not read back as itself");
    }
    typed(args.opt_uuid(key), args, key, "optional UUID error");
    auto value = args.value(key);
    typed(value, args, key, "value error");
    if (value)
        check(present && *value == all[std::string(key)], "value other than the argument");
    typed(args.opt_value(key), args, key, "optional value error");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto doc = qv::parse_json(qv::fuzz::text_of(data, size));
    if (!doc)
        return 0;
    qv::ArgDecoder args(COMMAND, *doc);
    if (doc->is_object()) {
        for (const auto& [key, _] : doc->items())
            read_key(args, key);
    }
    // Presence is computed in read_key and not assumed here, so an input that happens to hold this
    // very key is still judged correctly.
    read_key(args, "absentKey");

    const Json& v = *doc;
    (void)qv::fuzz::record_round_trip<qv::tasks::AddTaskArgs>(v);
    (void)qv::fuzz::record_round_trip<qv::tasks::UpdateTaskArgs>(v);
    (void)qv::fuzz::record_round_trip<qv::agent_client::AgentTaskCreateArgs>(v);
    (void)qv::fuzz::record_round_trip<qv::agent_runs::AgentTaskUpdateArgs>(v);
    (void)qv::fuzz::record_round_trip<qv::agent_runs::AgentRunListArgs>(v);
    (void)qv::fuzz::record_round_trip<qv::calendar::EventIn>(v);
    (void)qv::fuzz::record_round_trip<qv::calendar::FreeSlotRequest>(v);
    return 0;
}
