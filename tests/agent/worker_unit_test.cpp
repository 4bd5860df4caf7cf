// The worker's pure parts: artifact ids, summaries, the answer and request readers, the
// result and completion encodings, the history merge.
#include <gtest/gtest.h>

#include "core/crypto.h"
#include "worker/artifact_ids.h"
#include "worker/run_report.h"
#include "worker/run_request.h"
#include "worker/run_result.h"

namespace qv::agent::worker {
namespace {

TEST(ArtifactIds, GoldenVectors)
{
    EXPECT_EQ(artifact_note_id(std::nullopt, 42), "0677e44f-3d95-59cf-be8c-96fcf5abd5d4");
    EXPECT_EQ(artifact_entry_id(std::nullopt, 42, 7), "04914264-b748-52a5-8620-11078c3bb0e2");
}

TEST(ArtifactIds, LocalIdIsTrimmedAndBlankFallsBackToTaskId)
{
    EXPECT_EQ(artifact_note_id("abc", 1), artifact_note_id(" \tabc\u00a0", 99));
    EXPECT_EQ(artifact_note_id("   ", 42), artifact_note_id(std::nullopt, 42));
    EXPECT_EQ(artifact_note_id(std::nullopt, -5), *crypto::uuid_v5(ARTIFACT_NAMESPACE, "task:-5"));
    EXPECT_NE(artifact_entry_id("abc", 1, 1), artifact_entry_id("abc", 1, 2));
}

TEST(Summary, Cases)
{
    std::string s240;
    for (int i = 0; i < 240; ++i)
        s240 += static_cast<char>('a' + i % 26);
    std::string blank_at_240 = std::string(239, 'b') + " " + std::string(60, 'c');
    std::string accents;
    for (int i = 0; i < 300; ++i)
        accents += "\u00e9";
    struct Case {
        std::optional<std::string> content;
        RunStatus status;
        std::string want;
    } cases[] = {
        { "Hello\n\nworld", RunStatus::Succeeded, "Hello world" },
        { std::nullopt, RunStatus::Failed, "run failed" },
        { "  \n ", RunStatus::Succeeded, "run succeeded" },
        { "a    b\tc\r\nd", RunStatus::Succeeded, "a b\tc\r d" },
        { s240, RunStatus::Succeeded, s240 },
        { s240 + "z", RunStatus::Succeeded, s240 + "\u2026" },
        { blank_at_240, RunStatus::Succeeded, std::string(239, 'b') + "\u2026" },
        { accents, RunStatus::Succeeded, accents.substr(0, 480) + "\u2026" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(build_summary(c.content, c.status), c.want) << c.content.value_or("<none>");
}

TEST(TruncateBytes, EndsOnCharacterBoundary)
{
    EXPECT_EQ(truncate_bytes("abcd", 4), "abcd");
    EXPECT_EQ(truncate_bytes("abc\u00e9x", 4), "abc"); // é occupies bytes 3 and 4
    EXPECT_EQ(truncate_bytes("abc\u00e9x", 5), "abc\u00e9");
}

TEST(AskAnswer, Table)
{
    struct Case {
        std::string out;
        std::optional<std::string> content;
        std::optional<std::string> error;
        std::optional<uint64_t> duration;
        std::optional<std::string> usage; // compact JSON
    } cases[] = {
        { "", {}, {}, {}, {} },
        { "  plain text \n", "plain text", {}, {}, {} },
        { R"({"content":" hi ","usage":{"t":1},"duration_ms":5})", " hi ", {}, 5, R"({"t":1})" },
        { R"({"usage":null,"content":"   "})", {}, {}, {}, {} },
        { R"({"usage":0})", {}, {}, {}, "0" },
        { R"("just a string")", {}, {}, {}, {} },
        { "[1,2]", {}, {}, {}, {} },
        { "{\"content\":\"a\"}\n{\"content\":\"b\"}", "{\"content\":\"a\"}\n{\"content\":\"b\"}", {}, {}, {} },
        { R"({"duration_ms":1.5})", {}, {}, {}, {} },
        { R"({"duration_ms":-3})", {}, {}, {}, {} },
        { R"({"duration_ms":"12"})", {}, {}, {}, {} },
        { R"({"error":"quota"})", {}, "quota", {}, {} },
    };
    for (const auto& c : cases) {
        auto a = parse_ask_json(c.out);
        EXPECT_EQ(a.content, c.content) << c.out;
        EXPECT_EQ(a.error, c.error) << c.out;
        EXPECT_EQ(a.duration_ms, c.duration) << c.out;
        EXPECT_EQ(a.usage ? std::optional(a.usage->dump()) : std::nullopt, c.usage) << c.out;
    }
}

TEST(RunRequestReader, Table)
{
    const std::string good = R"({"run_id":7,"task_id":42,"task_local_id":null,"prompt":"p","model_id":null,)"
                             R"("base_url":"http://b","jwt":"t","scheduled_for":"2026-01-01T00:00:00Z","device_id":null})";
    auto r = parse_run_request(good);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->run_id, 7);
    EXPECT_EQ(r->task_id, 42);
    EXPECT_FALSE(r->model_id);

    auto with = [&](std::string from, std::string to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        std::string text;
        std::string error_part;
    } bad[] = {
        { with(R"(,"scheduled_for":"2026-01-01T00:00:00Z")", ""), "missing field `scheduled_for`" },
        { with(R"("run_id":7)", R"("run_id":"7")"), "expected i64" },
        { with(R"("run_id":7)", R"("run_id":7.0)"), "expected i64" },
        { with(R"("run_id":7)", R"("run_id":9223372036854775808)"), "expected i64" },
        { with(R"("run_id":7)", R"("run_id":7,"run_id":8)"), "duplicate field `run_id`" },
        { with(R"("prompt":"p")", R"("prompt":null)"), "expected a string" },
        { with(R"("model_id":null)", R"("model_id":5)"), "expected a string" },
        { "[]", "expected struct RunRequest" },
        { "{", "" },
    };
    for (const auto& c : bad) {
        auto b = parse_run_request(c.text);
        ASSERT_FALSE(b) << c.text;
        EXPECT_NE(b.error().message.find(c.error_part), std::string::npos) << b.error().message;
    }
    // Optional keys may be absent; unknown keys are ignored.
    EXPECT_TRUE(parse_run_request(with(R"("task_local_id":null,)", R"("extra":[1],)")));
}

TEST(RunResultEncoding, IndentedInOrder)
{
    RunResult r;
    r.exit_code = 0;
    r.finished = true;
    r.content = "hi";
    r.usage = Json { { "b", 1 }, { "a", Json::array({ 1 }) } };
    r.duration_ms = 12;
    EXPECT_EQ(encode_result(r), "{\n  \"exit_code\": 0,\n  \"finished\": true,\n  \"summary\": null,\n  \"content\": \"hi\",\n"
                                "  \"error\": null,\n  \"usage\": {\n    \"a\": [\n      1\n    ],\n    \"b\": 1\n  },\n"
                                "  \"duration_ms\": 12,\n  \"output_truncated\": false\n}");
}

TEST(RunErrors, StderrTailAndWaitStatus)
{
    proc::ExitStatus code3 { .code = 3 };
    proc::ExitStatus killed { .signal = 9 };
    proc::ExitStatus segv_core { .signal = 11, .core_dumped = true };
    EXPECT_EQ(failed_exit_error(" \n", code3), "qvane exited with status exit status: 3");
    EXPECT_EQ(failed_exit_error("", killed), "qvane exited with status signal: 9 (SIGKILL)");
    EXPECT_EQ(describe_exit(segv_core), "signal: 11 (SIGSEGV) (core dumped)");
    EXPECT_EQ(failed_exit_error("  boom\n", code3), "boom");
    std::string big = std::string(3000, 'a') + std::string(2000, 'z');
    EXPECT_EQ(failed_exit_error(big, code3), "\u2026" + std::string(2000, 'z'));
    // A cut inside a two-byte character starts after it.
    std::string split = std::string(10, 'a') + "\u00e9" + std::string(1999, 'z');
    EXPECT_EQ(failed_exit_error(split, code3), "\u2026" + std::string(1999, 'z'));
}

TEST(Completion, KeysInOrderAbsentLeftOut)
{
    RunResult ok;
    ok.finished = true;
    ok.exit_code = 0;
    ok.content = "Hello\n\nworld";
    auto c = build_complete(ok, "note", 12);
    EXPECT_EQ(dump_compact(qv::to_body(c)), R"({"status":"succeeded","exit_code":0,"summary":"Hello world","artifact_note_id":"note","artifact_bytes":12})");

    RunResult not_started;
    not_started.error = "could not run qvane: Permission denied (os error 13)";
    EXPECT_EQ(dump_compact(qv::to_body(build_complete(not_started, "n", 0))),
              R"j({"status":"failed","error":"could not run qvane: Permission denied (os error 13)","summary":"run failed","artifact_note_id":"n","artifact_bytes":0})j");
}

TEST(ArtifactNotes, Shapes)
{
    RunResult r;
    r.finished = true;
    r.exit_code = -1;
    r.duration_ms = 3;
    EXPECT_EQ(status_note(r, 7).dump(), R"({"exit_code":-1,"finished":true,"run_id":7,"status":"failed"})");
    EXPECT_EQ(result_note(r, "e", 7).dump(),
              R"({"duration_ms":3,"entry_id":"e","error":null,"exit_code":-1,"run_id":7,"status":"failed","usage":null})");
    EXPECT_EQ(request_note("e", 42, 7).dump(), R"({"entry_id":"e","prompt_chars":0,"run_id":7,"task_id":42})");
    r.content = std::string(600000, 'x');
    EXPECT_EQ(result_note(r, "e", 7)["content"].get<std::string>().size(), RESULT_CONTENT_MAX_BYTES);
}

TEST(ArtifactNotes, HistoryMerge)
{
    Json entry { { "run_id", 1000 } };
    auto stored = [](size_t n) {
        Json list = Json::array();
        for (size_t i = 0; i < n; ++i)
            list.push_back(Json { { "run_id", i } });
        return Json { { "value", list } }.dump();
    };
    EXPECT_EQ(next_history(std::nullopt, entry), Json::array({ entry }));
    auto h100 = next_history(stored(100), entry);
    ASSERT_EQ(h100.size(), 100u);
    EXPECT_EQ(h100.front()["run_id"], 1);
    EXPECT_EQ(h100.back(), entry);
    auto h150 = next_history(stored(150), entry);
    ASSERT_EQ(h150.size(), 100u);
    EXPECT_EQ(h150.front()["run_id"], 51);
    EXPECT_EQ(next_history(R"({"value":{"a":1}})", entry), Json::array({ Json { { "a", 1 } }, entry }));
    EXPECT_EQ(next_history(R"({"value":null})", entry), Json::array({ nullptr, entry }));
    EXPECT_EQ(next_history("not json", entry), Json::array({ entry }));
    EXPECT_EQ(next_history(R"({"other":1})", entry), Json::array({ entry }));
}

} // namespace
} // namespace qv::agent::worker
