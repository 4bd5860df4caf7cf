// The bridge's call envelope, as a page sends it: whatever the text, exactly one answer comes
// back and reads as {"ok":...} or {"err":...}; a call that reads reaches the handler with its
// command and arguments as sent, and the arguments sent back arrive unchanged.
#include <future>
#include <optional>
#include <string>

#include "bridge/bridge.h"
#include "core/json.h"
#include "fuzz_check.h"

using qv::Json;
using qv::OrderedJson;
using qv::fuzz::check;

namespace {

constexpr std::string_view PAGE = "qv://localhost/index.html";
constexpr std::string_view REFUSED = "qv_fuzz_refused";

struct Seen {
    std::optional<std::string> command;
    Json args;
    std::optional<std::string> event;
    Json payload;
};
Seen seen;

qv::bridge::Bridge& bridge()
{
    static qv::bridge::Bridge* b = [] {
        auto* made = new qv::bridge::Bridge(qv::bridge::Policy {
            .check_access = [](std::string_view name, std::string_view, std::string_view) -> qv::Result<void> {
                if (name == REFUSED)
                    return qv::fail("refused by the fuzz policy");
                return {};
            },
            .origin_of = [](std::string_view) { return std::string("qv://localhost"); },
            .emit_name = "event.emit",
            .emit =
                [](const std::string& event, const Json& payload) {
                    seen.event = event;
                    seen.payload = payload;
                },
        });
        // A lane that has given up its jobs hands each one back at once, on the caller's
        // thread: every call is read and answered inside receive().
        auto lane = std::make_shared<qv::WorkQueue>("qv-fuzz-lane");
        lane->release();
        made->set_handler(
            [](const std::string& command, Json args, const qv::bridge::Caller&, qv::bridge::Reply reply) {
                seen.command = command;
                seen.args = args;
                reply(OrderedJson(std::move(args)));
            },
            lane);
        return made;
    }();
    return *b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(qv::fuzz::text_of(data, size));
    seen = {};
    std::promise<std::string> promise;
    auto future = promise.get_future();
    int answers = 0;
    bridge().receive("main", std::string(PAGE), text, [&](std::string answer) {
        ++answers;
        promise.set_value(std::move(answer));
    });
    std::string answer = future.get();
    check(answers == 1, "not exactly one answer");

    auto reply = qv::parse_json(answer);
    check(reply && reply->is_object() && reply->size() == 1 && (reply->contains("ok") || reply->contains("err")),
        "answer is not {\"ok\":...} or {\"err\":...}");
    const Json& value = reply->begin().value();
    bool ok = reply->contains("ok");

    // What the bridge should have read, taken apart independently.
    auto call = qv::parse_json(text);
    const Json* kind = call && call->is_object() && call->contains("kind") ? &(*call)["kind"] : nullptr;
    auto string_at = [&](const char* key) -> const Json* {
        auto it = call->find(key);
        return it != call->end() && it->is_string() ? &*it : nullptr;
    };
    if (kind && *kind == "invoke" && string_at("cmd")) {
        std::string cmd = (*call)["cmd"].get<std::string>();
        if (cmd == REFUSED) {
            check(!ok && value == "refused by the fuzz policy" && !seen.command,
                "refused call not answered by the check");
            return 0;
        }
        Json args = call->contains("args") ? (*call)["args"] : Json::object();
        check(seen.command == cmd, "handler got another command");
        check(seen.args == args, "handler got other arguments");
        check(ok && value == args, "arguments did not come back unchanged");
    } else if (kind && *kind == "emit" && string_at("event")) {
        check(seen.event == (*call)["event"].get<std::string>(), "emit went to another event");
        check(
            seen.payload == (call->contains("payload") ? (*call)["payload"] : Json()), "emit carried another payload");
        check(ok && value.is_null(), "emit not answered with null");
    } else {
        check(!ok && value == qv::bridge::MALFORMED_CALL, "unreadable call not answered as malformed");
        check(!seen.command && !seen.event, "unreadable call reached a handler");
    }
    return 0;
}
