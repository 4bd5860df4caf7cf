#pragma once
// Shared by the gateway configuration tests: a temporary HOME with the cloud variables
// cleared, exact comparison against expected files, and the canonical-form check.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/text.h"

#include "core/clock.h"
#include "core/json.h"
#include "support/temp_home.h"

namespace qv::gwtest {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p);
void write_text(const fs::path& p, std::string_view text);
fs::path fixture(const std::string& name);

// The file holds exactly what the expected file holds. With QV_UPDATE_FIXTURES=1 in the
// environment the expected file is written instead (then read it over before committing).
void expect_file_is_fixture(const fs::path& actual, const std::string& name);
// The file is what parsing and writing it again in the chat.json form gives, byte for byte.
void expect_canonical(const fs::path& p);
// Every *.json file under `dir` is canonical.
void expect_all_canonical(const fs::path& dir);

using qv::testing::lines_of;
// The entries of `dir` whose name starts with `prefix`.
std::vector<fs::path> files_starting(const fs::path& dir, const std::string& prefix);

// Every test on a GatewayHome ends with two checks: each write of a chat.json writer in this
// process gave bytes that parse and write again to exactly the same bytes, and every .json
// file left in .quorvane that the test did not put there itself (files written by a child
// program included) is in that form too, with no temporary file left behind.
class GatewayHome : public ::testing::Test {
protected:
    GatewayHome();
    ~GatewayHome() override;
    void TearDown() override;

    fs::path chat_json() const { return m_home / ".quorvane" / "chat.json"; }
    fs::path marker() const { return m_home / ".quorvane" / "model-seed-marker.json"; }
    fs::path system_json() const { return m_home / ".didideza" / "didideza.json"; }
    fs::path state_dir() const { return m_home / ".quorvane"; }
    void put_chat(std::string_view text) { write_text(chat_json(), text); }
    void put_chat_doc(const Json& doc) { write_text(chat_json(), dump_sorted(doc)); }
    Json chat() const;

    void capture() { ::testing::internal::CaptureStderr(); }
    std::vector<std::string> captured() { return lines_of(::testing::internal::GetCapturedStderr()); }

    qv::testing::TempHome m_home;
    // 2026-01-02T03:04:05Z: the seed marker's stamp.
    ManualClock m_clock { std::chrono::system_clock::time_point(std::chrono::seconds(1767323045)) };

    struct Written {
        fs::path path;
        std::string bytes;
    };
    // Every write of the chat.json writers so far, in order.
    const std::vector<Written>& writes() const { return *m_written; }
    // The documents written to chat.json so far, in order.
    std::vector<Json> chat_writes() const;

private:
    std::shared_ptr<std::vector<Written>> m_written = std::make_shared<std::vector<Written>>();
};

} // namespace qv::gwtest
