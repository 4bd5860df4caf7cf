// Cloud answers decoded into records: agent tasks, runs and storage, calendar events and the
// other calendar records, the account's records and the marketplace listing. What decodes
// writes back to a body that decodes as the same record; refusals are the readers' texts.
#include <string>

#include "account/login.h"
#include "account/tier.h"
#include "agent_client/client.h"
#include "calendar/listing.h"
#include "calendar/records.h"
#include "modules/catalog.h"
#include "record_check.h"

using qv::Json;
using qv::fuzz::check;
using qv::fuzz::record_round_trip;

namespace {

// Compared as prefixes, so the changing part of a message, such as a field name or position, may
// follow. A reader that gains a new wording needs it added here, or the target stops on that
// refusal.
constexpr std::initializer_list<std::string_view> ANSWER_TEXTS
    = { "parse error", "EOF while parsing a value at ", "nested deeper than ", "duplicate field `", "number overflow",
          "missing field `", "invalid type: ", "invalid value: ", "invalid length ", "UUID parsing failed: " };

// The two overloads let answer() treat a single record and a list alike.
template<qv::record::Record T> Json body_of(const T& record)
{
    return qv::to_body<Json>(record);
}

template<typename T> Json body_of(const std::vector<T>& records)
{
    // Starts as an array so that an empty list is written as [] and not as null.
    Json body = Json::array();
    for (const auto& r : records)
        body.push_back(body_of(r));
    return body;
}

// What `parse` accepts writes back to a body that it reads as the same records.
template<typename Parse>
void answer(std::string_view text, Parse parse, std::initializer_list<std::string_view> texts, const char* what)
{
    // The input is not compared with the written body, since a reader may accept text that is not
    // in the form written back. What must hold is that writing and reading once more changes
    // nothing.
    auto read = parse(text);
    if (!read) {
        qv::fuzz::check_error(read.error().message, texts, what);
        return;
    }
    Json body = body_of(*read);
    auto again = parse(body.dump());
    // Compares bodies instead of records, so the record types need no equality operator. The test
    // of again comes first because a refused second read has no value to use.
    check(again && body_of(*again) == body, what);
}

// Writes the answer by hand, field by field, where answer() relies on body_of(). A field added to
// the parsed plan is covered only once it is both written and compared here.
void plan(std::string_view text)
{
    auto read = qv::account::parse_auth_me(text);
    if (!read) {
        qv::fuzz::check_error(read.error().message, { "parse /v1/auth/me: " }, "plan error text");
        return;
    }
    const auto& info = read->info;
    // Absent optional texts are written as null, so null has to read back as absent.
    Json answer = { { "tier", qv::account::tier_name(info.tier) },
        { "plan_code", info.plan_code ? Json(*info.plan_code) : Json() },
        { "email", info.email ? Json(*info.email) : Json() },
        { "usage", { { "used", read->usage.used }, { "limit", read->usage.limit } } } };
    auto again = qv::account::parse_auth_me(answer.dump());
    check(again && again->info.tier == info.tier && again->info.plan_code == info.plan_code
            && again->info.email == info.email && again->usage.used == read->usage.used
            && again->usage.limit == read->usage.limit,
        "a plan reads back as another");
}

void marketplace(const Json& doc)
{
    // A document that is not an array becomes a catalog of one entry; an empty array gives an
    // empty catalog, for which the listing must be empty too.
    std::vector<Json> raw = doc.is_array() ? std::vector<Json>(doc.begin(), doc.end()) : std::vector<Json> { doc };
    for (const char* sort : { "alphabetical", "recent", "other" }) {
        // The null pointer stands for no registry, which is why every entry below must say
        // installed is false.
        auto answer = qv::modules::catalog::catalog_response_from(raw, nullptr, std::nullopt, std::string(sort));
        const auto& modules = answer["modules"];
        // Entries may be dropped but not invented: three raw entries give at most three modules.
        check(modules.is_array() && modules.size() <= raw.size(), "the listing holds more entries than the catalog");
        for (const auto& m : modules)
            check(m["id"].is_string() && m["name"].is_string() && m["version"].is_string() && m["category"].is_string()
                    && m["installed"] == false,
                "a listing entry without its texts, or installed without a registry");
        // The filter runs on the same raw entries without a sort, so its count is comparable with
        // each of the three listings.
        auto filtered = qv::modules::catalog::catalog_response_from(raw, nullptr, std::string("Other"), std::nullopt);
        check(filtered["modules"].size() <= modules.size(), "a category filter added entries");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = qv::fuzz::text_of(data, size);
    namespace agent = qv::agent_client;
    answer(text, agent::parse_agent_task, ANSWER_TEXTS, "agent task");
    answer(text, agent::parse_storage_quota, ANSWER_TEXTS, "storage quota");
    answer(text, agent::parse_agent_task_list, ANSWER_TEXTS, "agent task list");
    answer(text, agent::parse_agent_run_list, ANSWER_TEXTS, "agent run list");
    constexpr std::string_view URL = "https://cal/v1/calendars/events";
    // This reader puts the URL into its error text, so the prefix below repeats URL and the two
    // must change together.
    answer(
        text, [&](std::string_view body) { return qv::calendar::parse_event_list(URL, body); },
        { "parse https://cal/v1/calendars/events: " }, "calendar events");
    plan(text);

    // The readers above take the raw text and report bad JSON themselves; the checks below need a
    // parsed document, so other input ends here.
    auto doc = qv::parse_json(text);
    if (!doc)
        return 0;
    (void)record_round_trip<qv::calendar::CalendarOut>(*doc);
    (void)record_round_trip<qv::calendar::CategoryOut>(*doc);
    (void)record_round_trip<qv::calendar::FreeSlotResponse>(*doc);
    (void)record_round_trip<qv::account::UserInfo>(*doc);
    (void)record_round_trip<qv::account::VoraLoginInfo>(*doc);
    marketplace(*doc);
    return 0;
}
