// The headless bridge driven the way a window transport drives it: call texts as a page's
// scripts could send them, the answer texts as the page reads them.

#include "bridge/bridge.h"

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_home.h"

using namespace qv::bridge;
using qv::Json;
using qv::OrderedJson;

namespace {

constexpr std::string_view OWN_PAGE = "qv://localhost/index.html";
constexpr std::string_view GATEWAY_PAGE = "http://127.0.0.1:28789/chat";

// A small access table of its own: the test commands and emits from own pages of "main", one
// command for the gateway's pages too.
qv::Result<void> test_access(std::string_view name, std::string_view window_label, std::string_view url)
{
    // The slash after the host or port belongs to the prefix, so an address whose host or port
    // merely starts the same way does not match. The window label has to fit as well.
    bool own = url.starts_with("qv://localhost/") && window_label == "main";
    bool gateway = url.starts_with("http://127.0.0.1:28789/") && window_label == "main";
    // Own pages are admitted by name prefix, so a command that nobody handles still passes here as
    // long as it starts with "qv_test_". The gateway's pages get one exact name. "event.emit" has
    // to equal the emit_name put into the Policy, or every emit would be refused.
    if ((own && (name.starts_with("qv_test_") || name == "event.emit")) || (gateway && name == "qv_test_gateway"))
        return {};
    // The name goes into the text unchanged, so an empty command leaves two spaces in a row, which
    // one of the cases below expects.
    return qv::failf("Command {} not allowed by ACL", name);
}

// Cuts an address down to scheme and host, with the port if there is one. Text without "://" gives
// an empty origin.
std::string test_origin(std::string_view url)
{
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    return std::string(url.substr(0, url.find('/', scheme + 3)));
}

// The answer text of one page message.
std::string answer_of(Bridge& bridge, std::string text, std::string_view url = OWN_PAGE, std::string label = "main")
{
    // The promise is shared with the callback because an answer may still arrive after the wait
    // below has given up and this function has returned. It can be set only once, so a second
    // answer would make set_value throw.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto got = answer->get_future();
    bridge.receive(std::move(label), std::string(url), std::move(text),
                   [answer](std::string reply) { answer->set_value(std::move(reply)); });
    // The limit turns a lost answer into a text that fails the caller's comparison, instead of a
    // test that never ends.
    if (got.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return "<no answer>";
    return got.get();
}

// Holds one bridge whose handler behaves according to the command name, and records what gets
// through: m_reached counts handler calls and m_events keeps the emits. The tests compare both
// with the answer texts to see where a call ended.
class BridgeTest : public ::testing::Test {
protected:
    BridgeTest()
        : m_bridge(Policy {
              .check_access = test_access,
              .origin_of = test_origin,
              .emit_name = "event.emit",
              .emit = [this](const std::string& event, const Json& payload) {
                  // The emit callback need not run on the test's thread, so writing here and
                  // reading in the test bodies take the same mutex.
                  std::lock_guard lock(m_mutex);
                  m_events.push_back(Json {{"event", event}, {"payload", payload}});
              },
          })
    {
        m_bridge.set_handler([this](const std::string& command, Json args, const Caller& caller, Reply reply) {
            // Counted before any branch, so commands that throw or never reply count too. A count
            // of zero therefore means that the bridge turned the call away before the handler.
            m_reached.fetch_add(1);
            if (command == "qv_test_twice") {
                // Only the first of these two replies may become the page's answer.
                reply(OrderedJson("first"));
                reply(OrderedJson("second"));
            } else if (command == "qv_test_throw") {
                throw std::runtime_error("boom");
            } else if (command == "qv_test_drop") {
                // Returns with the reply unused. The bridge has to notice this and answer in the
                // command's place.
                return;
            } else if (command == "qv_test_later") {
                // The thread holds its own copy of the reply, which outlives the handler's return.
                // That is what sets this command apart from the dropped one.
                std::thread([reply] { reply(OrderedJson("later")); }).detach();
            } else if (command == "qv_test_bytes") {
                // The bytes FF FE are not UTF-8, so the command itself succeeds and the failure
                // appears only when its value is written as JSON.
                reply(OrderedJson(std::string("\xff\xfe")));
            } else if (command == "qv_test_fail_quoting") {
                // EF opens a three-byte UTF-8 sequence that the quote mark then breaks off. Unlike
                // the bad success value above, this error has to reach the page with its code
                // intact and the stray byte replaced by U+FFFD.
                reply(std::unexpected(OrderedJson {{"code", "load_failed"}, {"message", std::string("last read: '[\xef'")}}));
            } else if (command == "qv_test_fail") {
                reply(std::unexpected(OrderedJson {{"code", "not_found"}, {"message", "no such thing"}}));
            } else {
                // Echoes what the bridge handed over. The ordered outer object keeps cmd, args,
                // origin in this order, while the keys inside args come out sorted, as the
                // "arguments" case shows.
                reply(OrderedJson {{"cmd", command}, {"args", std::move(args)}, {"origin", caller.origin}});
            }
        });
    }

    // Waits for the answer before returning, so consecutive sends in a test run one after the
    // other.
    std::string send(std::string text, std::string_view url = OWN_PAGE, std::string label = "main")
    {
        return answer_of(m_bridge, std::move(text), url, std::move(label));
    }

    std::mutex m_mutex;
    std::vector<Json> m_events;
    // Atomic because the handler may run on another thread than the test that reads the count.
    std::atomic<int> m_reached {0};
    // Declared last, so it is built after the mutex, the list and the counter that its callbacks
    // use through this, and destroyed before them.
    Bridge m_bridge;
};

TEST_F(BridgeTest, CallsThatCannotBeReadOrAreRefusedNeverReachTheHandler)
{
    // One text serves every call that cannot be read, so a page does not learn which part was
    // wrong.
    const std::string malformed = R"({"err":"malformed bridge call"})";
    struct Case {
        std::string name, text;
        std::string_view url;
        std::string label, want;
    };
    // Two outcomes are told apart: a call that cannot be read gets the malformed text, and a
    // readable one that test_access refuses gets a text naming the command. An empty cmd is still
    // a string, so it counts as readable. An empty address makes even a well-formed call
    // malformed. A refused emit is named by "event.emit", not by its event.
    const Case cases[] = {
        {"not JSON", R"({"kind":"invoke","cmd":"qv_test_echo")", OWN_PAGE, "main", malformed},
        {"empty text", "", OWN_PAGE, "main", malformed},
        {"trailing text", R"({"kind":"invoke","cmd":"qv_test_echo"} x)", OWN_PAGE, "main", malformed},
        {"an array", R"(["invoke","qv_test_echo"])", OWN_PAGE, "main", malformed},
        {"a string", R"("invoke")", OWN_PAGE, "main", malformed},
        {"null", "null", OWN_PAGE, "main", malformed},
        {"no kind", R"({"cmd":"qv_test_echo"})", OWN_PAGE, "main", malformed},
        {"kind not a string", R"({"kind":1,"cmd":"qv_test_echo"})", OWN_PAGE, "main", malformed},
        {"unknown kind", R"({"kind":"call","cmd":"qv_test_echo"})", OWN_PAGE, "main", malformed},
        {"kind in another case", R"({"kind":"Invoke","cmd":"qv_test_echo"})", OWN_PAGE, "main", malformed},
        {"no command", R"({"kind":"invoke","args":{}})", OWN_PAGE, "main", malformed},
        {"command not a string", R"({"kind":"invoke","cmd":["qv_test_echo"]})", OWN_PAGE, "main", malformed},
        {"command null", R"({"kind":"invoke","cmd":null})", OWN_PAGE, "main", malformed},
        {"emit without event", R"({"kind":"emit","payload":1})", OWN_PAGE, "main", malformed},
        {"emit event not a string", R"({"kind":"emit","event":7})", OWN_PAGE, "main", malformed},
        {"no address stamped", R"({"kind":"invoke","cmd":"qv_test_echo"})", "", "main", malformed},
        {"unknown command", R"({"kind":"invoke","cmd":"qv_nope"})", OWN_PAGE, "main",
         R"({"err":"Command qv_nope not allowed by ACL"})"},
        {"command in another case", R"({"kind":"invoke","cmd":"QV_TEST_ECHO"})", OWN_PAGE, "main",
         R"({"err":"Command QV_TEST_ECHO not allowed by ACL"})"},
        {"empty command", R"({"kind":"invoke","cmd":""})", OWN_PAGE, "main", R"({"err":"Command  not allowed by ACL"})"},
        {"refused origin", R"({"kind":"invoke","cmd":"qv_test_echo"})", GATEWAY_PAGE, "main",
         R"({"err":"Command qv_test_echo not allowed by ACL"})"},
        {"foreign page", R"({"kind":"invoke","cmd":"qv_test_echo"})", "https://example.org/", "main",
         R"({"err":"Command qv_test_echo not allowed by ACL"})"},
        {"other window", R"({"kind":"invoke","cmd":"qv_test_echo"})", OWN_PAGE, "quorvane-chat",
         R"({"err":"Command qv_test_echo not allowed by ACL"})"},
        {"emit from a refused origin", R"({"kind":"emit","event":"qv:x"})", GATEWAY_PAGE, "main",
         R"({"err":"Command event.emit not allowed by ACL"})"},
        // A key given twice: the last one counts.
        {"duplicate command key", R"({"kind":"invoke","cmd":"qv_test_echo","cmd":"qv_nope"})", OWN_PAGE, "main",
         R"({"err":"Command qv_nope not allowed by ACL"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(send(c.text, c.url, c.label), c.want) << c.name;
    // Each send has waited for its answer, so the count is final here.
    EXPECT_EQ(m_reached.load(), 0);
    std::lock_guard lock(m_mutex);
    EXPECT_TRUE(m_events.empty());
}

TEST_F(BridgeTest, AdmittedCallsReachTheHandlerAsTheyWereSent)
{
    struct Case {
        std::string name, text;
        std::string_view url;
        std::string want;
    };
    const Case cases[] = {
        {"arguments", R"({"kind":"invoke","cmd":"qv_test_echo","args":{"b":1,"a":[true,null]}})", OWN_PAGE,
         R"({"ok":{"cmd":"qv_test_echo","args":{"a":[true,null],"b":1},"origin":"qv://localhost"}})"},
        {"no arguments", R"({"kind":"invoke","cmd":"qv_test_echo"})", OWN_PAGE,
         R"({"ok":{"cmd":"qv_test_echo","args":{},"origin":"qv://localhost"}})"},
        {"arguments not an object", R"({"kind":"invoke","cmd":"qv_test_echo","args":5})", OWN_PAGE,
         R"({"ok":{"cmd":"qv_test_echo","args":5,"origin":"qv://localhost"}})"},
        {"extra keys", R"({"kind":"invoke","cmd":"qv_test_echo","id":3,"x":{}})", OWN_PAGE,
         R"({"ok":{"cmd":"qv_test_echo","args":{},"origin":"qv://localhost"}})"},
        {"duplicate argument key", R"({"kind":"invoke","cmd":"qv_test_echo","args":{"a":1,"a":2}})", OWN_PAGE,
         R"({"ok":{"cmd":"qv_test_echo","args":{"a":2},"origin":"qv://localhost"}})"},
        {"text escapes", R"({"kind":"invoke","cmd":"qv_test_echo","args":"\u00e9\n\"\u2028\ud83d\ude00"})", OWN_PAGE,
         "{\"ok\":{\"cmd\":\"qv_test_echo\",\"args\":\"\xc3\xa9\\n\\\"\xe2\x80\xa8\xf0\x9f\x98\x80\",\"origin\":\"qv://localhost\"}}"},
        {"gateway page", R"({"kind":"invoke","cmd":"qv_test_gateway"})", GATEWAY_PAGE,
         R"({"ok":{"cmd":"qv_test_gateway","args":{},"origin":"http://127.0.0.1:28789"}})"},
        {"error value", R"({"kind":"invoke","cmd":"qv_test_fail"})", OWN_PAGE,
         R"({"err":{"code":"not_found","message":"no such thing"}})"},
        {"a value the writer refuses", R"({"kind":"invoke","cmd":"qv_test_bytes"})", OWN_PAGE,
         R"({"err":"invalid UTF-8 byte at index 0: 0xFF"})"},
        {"an error quoting bytes that are not UTF-8", R"({"kind":"invoke","cmd":"qv_test_fail_quoting"})", OWN_PAGE,
         "{\"err\":{\"code\":\"load_failed\",\"message\":\"last read: '[\xef\xbf\xbd'\"}}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(send(c.text, c.url), c.want) << c.name;
    // All ten rows count, including those answered with err, because their failures arise in the
    // handler or after it.
    EXPECT_EQ(m_reached.load(), static_cast<int>(std::size(cases)));
}

TEST_F(BridgeTest, AnOversizedCallIsAnsweredWhole)
{
    // 8 << 20 is 8,388,608 characters. The newline put in at 12345 has to be escaped on the way in
    // and again on the way out, so a copy of the raw text would not pass.
    std::string big(8 << 20, 'x');
    big[12345] = '\n';
    auto answer = send(qv::dump_compact(Json {{"kind", "invoke"}, {"cmd", "qv_test_echo"}, {"args", big}}));
    EXPECT_EQ(answer, qv::dump_compact(OrderedJson {{"ok", {{"cmd", "qv_test_echo"}, {"args", big}, {"origin", "qv://localhost"}}}}));
}

TEST_F(BridgeTest, EveryCallIsAnsweredExactlyOnce)
{
    // Has to stand before the first call, because the thrown command writes its failure to the log
    // below this home directory, which is read at the end.
    qv::testing::TempHome home;
    struct Case {
        std::string command, want;
    };
    const Case cases[] = {
        {"qv_test_twice", R"({"ok":"first"})"},
        {"qv_test_throw", R"({"err":"command qv_test_throw failed: boom"})"},
        {"qv_test_drop", R"({"err":"command qv_test_drop ended without an answer"})"},
        {"qv_test_later", R"({"ok":"later"})"},
    };
    for (const auto& c : cases) {
        // Counter and promise are shared with the callback, so a stray second answer still finds
        // them alive, even after this round of the loop.
        auto answers = std::make_shared<std::atomic<int>>(0);
        auto first = std::make_shared<std::promise<std::string>>();
        auto got = first->get_future();
        m_bridge.receive("main", std::string(OWN_PAGE), R"({"kind":"invoke","cmd":")" + c.command + R"("})",
                         [answers, first](std::string text) {
                             // fetch_add returns the old value, so only the first answer sees 0
                             // and sets the promise. A second one is merely counted and shows up
                             // in the check below, instead of throwing inside the bridge.
                             if (answers->fetch_add(1) == 0)
                                 first->set_value(std::move(text));
                         });
        ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.command;
        EXPECT_EQ(got.get(), c.want) << c.command;
        // A second answer would come from the command thread or the late thread; both are done by
        // the time the next call has been answered.
        EXPECT_EQ(send(R"({"kind":"invoke","cmd":"qv_test_echo"})").substr(0, 6), R"({"ok":)");
        EXPECT_EQ(answers->load(), 1) << c.command;
    }
    // The failure is in the log, not only in the answer.
    std::ifstream log(home / ".quorvane" / "quorvane.log");
    std::stringstream text;
    text << log.rdbuf();
    // The thrown exception brings no source position, so the log line carries "<unknown>:0:0" in
    // its place.
    EXPECT_NE(text.str().find("PANIC at <unknown>:0:0: boom"), std::string::npos) << text.str();
}

// A window transport waits for a synchronous answer until the call is read: by then every
// synchronous answer is out (a refusal, a command's, a dropped one's), an asynchronous one not yet.
TEST_F(BridgeTest, ACallIsReadAfterItsSynchronousAnswerAndBeforeALaterOne)
{
    qv::testing::TempHome home; // the thrown command's failure goes to the log
    struct Case {
        std::string name, text;
        bool answered_when_read;
    };
    const Case cases[] = {
        {"malformed", "{", true},
        {"refused", R"({"kind":"invoke","cmd":"qv_nope"})", true},
        {"synchronous", R"({"kind":"invoke","cmd":"qv_test_echo"})", true},
        {"dropped", R"({"kind":"invoke","cmd":"qv_test_drop"})", true},
        {"thrown", R"({"kind":"invoke","cmd":"qv_test_throw"})", true},
        {"emit", R"({"kind":"emit","event":"qv:x"})", true},
        {"later", R"({"kind":"invoke","cmd":"qv_test_hold"})", false},
    };
    // Keeps the held command unanswered until the test lets go, so the "later" row does not depend
    // on timing. The future is shared because the handler and its thread each hold a copy.
    std::promise<void> release;
    auto released = release.get_future().share();
    // Naming Handler picks the form that receives a Reply and may answer after returning. The
    // operation in OwnOperationsAndAMissingHandler returns its Outcome directly instead.
    m_bridge.add_operation("qv_test_hold", Handler([released](const std::string&, Json, const Caller&, Reply reply) {
                               std::thread([released, reply] {
                                   released.wait();
                                   reply(OrderedJson("held"));
                               }).detach();
                           }));
    for (const auto& c : cases) {
        auto answered = std::make_shared<std::atomic<bool>>(false);
        // A local promise captured by reference is enough here, since get() below waits for the
        // read callback. The answered flag has to be shared, because the held reply sets it after
        // this round has ended.
        std::promise<bool> read;
        // The last argument runs once the call has been read, and it stores whether the answer was
        // already out at that moment. Checking the flag from the test's thread instead could see a
        // later state.
        m_bridge.receive(
            "main", std::string(OWN_PAGE), c.text, [answered](std::string) { answered->store(true); },
            [&read, answered] { read.set_value(answered->load()); });
        EXPECT_EQ(read.get_future().get(), c.answered_when_read) << c.name;
    }
    // Comes after all rows have been checked. Released earlier, the held command could answer
    // before its call counts as read.
    release.set_value();
}

TEST_F(BridgeTest, EmitsGoToThePagesAndAreAnsweredNull)
{
    EXPECT_EQ(send(R"({"kind":"emit","event":"qv:one","payload":{"n":1}})"), R"({"ok":null})");
    // An emit without a payload is not malformed; its payload reaches the pages as null.
    EXPECT_EQ(send(R"({"kind":"emit","event":"qv:two"})"), R"({"ok":null})");
    std::lock_guard lock(m_mutex);
    // The order is fixed because the second emit is sent only after the first has been answered.
    EXPECT_EQ(m_events, (std::vector<Json> {{{"event", "qv:one"}, {"payload", {{"n", 1}}}},
                                            {{"event", "qv:two"}, {"payload", nullptr}}}));
    // Emits go to the policy's emit callback and never to the command handler.
    EXPECT_EQ(m_reached.load(), 0);
}

TEST_F(BridgeTest, SameCallTextTwiceIsTwoCallsWithAnAnswerEach)
{
    const std::string text = R"({"kind":"invoke","cmd":"qv_test_echo","args":{"n":1}})";
    std::vector<std::future<std::string>> answers;
    // Both calls are handed in before either answer is awaited, so the first may still be under
    // way when the identical second one arrives. Two answers and a count of 2 show that they are
    // not merged.
    for (int i = 0; i < 2; ++i) {
        auto answer = std::make_shared<std::promise<std::string>>();
        answers.push_back(answer->get_future());
        m_bridge.receive("main", std::string(OWN_PAGE), text, [answer](std::string reply) { answer->set_value(std::move(reply)); });
    }
    for (auto& a : answers)
        EXPECT_EQ(a.get(), R"({"ok":{"cmd":"qv_test_echo","args":{"n":1},"origin":"qv://localhost"}})");
    EXPECT_EQ(m_reached.load(), 2);
}

TEST_F(BridgeTest, OwnOperationsAndAMissingHandler)
{
    // This bridge gets neither a handler nor an emit callback, so only operations added to it can
    // answer.
    Bridge bridge(Policy {.check_access = test_access, .origin_of = test_origin, .emit_name = "event.emit", .emit = {}});
    bridge.add_operation("qv_test_op", [](const std::string& command, const Json& args) -> Outcome {
        return OrderedJson {{"op", command}, {"text", args.value("text", "")}};
    });
    auto answer = [&](std::string text, std::string_view url = OWN_PAGE) { return answer_of(bridge, std::move(text), url); };
    EXPECT_EQ(answer(R"({"kind":"invoke","cmd":"qv_test_op","args":{"text":"t"}})"), R"({"ok":{"op":"qv_test_op","text":"t"}})");
    // The name passes test_access but has no operation and no handler to fall back on, so the
    // answer is "not found" rather than an ACL refusal.
    EXPECT_EQ(answer(R"({"kind":"invoke","cmd":"qv_test_echo"})"), R"({"err":"Command qv_test_echo not found"})");
    // Operations pass the same access check.
    EXPECT_EQ(answer(R"({"kind":"invoke","cmd":"qv_test_op"})", GATEWAY_PAGE), R"({"err":"Command qv_test_op not allowed by ACL"})");
}

TEST_F(BridgeTest, AfterStopCallsAreStillCheckedThenRefused)
{
    m_bridge.stop();
    // The three answers show the order of the checks after stop: reading, access, and only then
    // the shutdown refusal. A page without access gets the same text as before the stop.
    EXPECT_EQ(send("{"), R"({"err":"malformed bridge call"})");
    EXPECT_EQ(send(R"({"kind":"invoke","cmd":"qv_nope"})"), R"({"err":"Command qv_nope not allowed by ACL"})");
    EXPECT_EQ(send(R"({"kind":"invoke","cmd":"qv_test_echo"})"), R"({"err":"the application is shutting down"})");

    std::promise<Outcome> got;
    // call takes a ready Caller and hands back an Outcome, with no page text on either side. The
    // refusal is thus the bare string, without the {"err":...} wrapping that send sees.
    m_bridge.call(Caller {"main", std::string(OWN_PAGE), "qv://localhost"}, "qv_test_echo", Json::object(),
                  [&](Outcome o) { got.set_value(std::move(o)); });
    auto outcome = got.get_future().get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "the application is shutting down");
    EXPECT_EQ(m_reached.load(), 0);
}

} // namespace
