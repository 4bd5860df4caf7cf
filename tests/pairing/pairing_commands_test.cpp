// The pairing commands against the fake cloud over real HTTP on loopback.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/env.h"
#include "pairing/handshake.h"
#include "pairing/heartbeat.h"
#include "pairing/identity.h"
#include "pairing/pairing_commands.h"
#include "support/fake_cloud.h"
#include "support/temp_home.h"
#include "support/text.h"

namespace qv::pairing {
namespace {

using testing::FakeCloud;
using testing::Reply;

// Sends the pairing commands to a fake server that records each request and answers from set
// replies, so a test can check both the returned value and the exact bytes sent. SetUp points the
// environment at that server before it builds the shared state that the commands take. Most
// command tests then call registered(), because pairing, listing, setting the drop folder and
// unregistering are refused until the state holds an instance id. The tests of cloud records and
// of the pairing window need no server and stand outside the fixture.
class Commands : public ::testing::Test {
protected:
    FakeCloud cloud;
    testing::TempDir dir;
    SharedCommands cmds;

    void SetUp() override
    {
        // The two extra slashes must vanish when a URL is built: the failure test expects
        // base_url() to be followed directly by /v1.
        env::set("VORA_BASE", cloud.base_url() + "//");
        env::set("VORA_API_KEY", "tok-1");
        // This name comes back as instance_name in the registration body, so the exact text
        // comparison does not depend on the machine.
        env::set("HOSTNAME", "deskbox");
        cmds = build_pairing_state(system_clock());
    }
    void TearDown() override
    {
        // Environment variables belong to the whole process and would leak into the next test.
        // They are removed, not put back to what they were before SetUp.
        env::unset("VORA_BASE");
        env::unset("VORA_API_KEY");
        env::unset("HOSTNAME");
    }
    std::string registered()
    {
        // The blank fingerprint makes the command use the one from the identity in dir. EXPECT is
        // used because ASSERT returns without a value and cannot stand in a function that returns
        // a string; a failure gives "".
        auto r = register_desktop_self(*cmds, dir.path(), "");
        EXPECT_TRUE(r) << (r ? "" : r.error().message);
        return r ? r->instance_id : "";
    }
};

TEST_F(Commands, RegisterSelfCreatesIdentityAndSendsTheSortedRecord)
{
    // A fingerprint of blanks alone counts as none, so the reply must carry the one from the
    // identity file that this call creates.
    auto reg = register_desktop_self(*cmds, dir.path(), "   ");
    ASSERT_TRUE(reg) << reg.error().message;
    auto id = load_identity(dir.path()).value();
    ASSERT_TRUE(id);
    EXPECT_EQ(reg->instance_id, id->instance_id);
    EXPECT_EQ(reg->fingerprint, id->fingerprint);
    auto sent = cloud.requests("PUT", "/v1/users/me/desktops/" + id->instance_id);
    ASSERT_EQ(sent.size(), 1u);
    // The body is compared as text, which also fixes the ascending key order and the absence of
    // spaces.
    EXPECT_EQ(sent[0].body, R"({"endpoint_kind":"lan_or_relay","fingerprint":")" + id->fingerprint
                                + R"(","instance_name":"deskbox","public_key":")" + id->desktop_pubkey_b64 + R"("})");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    // The accepted id is now held in the shared state, where the later commands look for it.
    EXPECT_EQ(cmds->instance_id(), id->instance_id);

    // A frontend fingerprint with blanks around it is sent as given.
    ASSERT_TRUE(register_desktop_self(*cmds, dir.path(), " fp "));
    // Index 1 is the second PUT to the same path. It exists only because the second call loads the
    // stored identity again; a new id would have gone to another path.
    EXPECT_NE(cloud.requests("PUT", "/v1/users/me/desktops/" + id->instance_id)[1].body.find("\"fingerprint\":\" fp \""),
              std::string::npos);
}

TEST_F(Commands, TokenIsReadForEveryRequest)
{
    auto id = registered();
    // The state was built and registered under tok-1, so the new value can show up only if the
    // variable is read again for the request.
    env::set("VORA_API_KEY", "tok-after-sign-in");
    ASSERT_TRUE(paired_devices(*cmds));
    EXPECT_EQ(cloud.requests("GET", "/v1/users/me/desktops/" + id + "/paired-devices").back().header("authorization"),
              "Bearer tok-after-sign-in");
    env::unset("VORA_API_KEY");
    ASSERT_TRUE(paired_devices(*cmds));
    EXPECT_EQ(cloud.requests("GET", "/v1/users/me/desktops/" + id + "/paired-devices").back().header("authorization"), "Bearer"); // the empty token still goes out
}

TEST_F(Commands, FailuresKeepStateAndWordTheCall)
{
    // {id} matches whichever id is used, as it is not known before the identity exists. A reply
    // set with on() stays in force for all the following calls, until another replaces it.
    cloud.on("PUT", "/v1/users/me/desktops/{id}", Reply::text(403, "nope"));
    auto r = register_desktop_self(*cmds, dir.path(), "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kind::REQUEST);
    // The message is put together from the method, the full URL, the status and the reply body.
    EXPECT_TRUE(r.error().message.starts_with("VORA request failed: PUT " + cloud.base_url() + "/v1/users/me/desktops/"));
    EXPECT_TRUE(r.error().message.ends_with("-> HTTP 403: nope"));
    // The id enters the state only once the cloud has accepted it. The identity file is kept all
    // the same, so a later attempt registers under the same id.
    EXPECT_FALSE(cmds->instance_id());
    EXPECT_TRUE(load_identity(dir.path()).value()); // the identity stays on disk

    // register_desktop mints a fresh id on every failed attempt.
    ASSERT_FALSE(register_desktop(*cmds, "k", "f"));
    ASSERT_FALSE(register_desktop(*cmds, "k", "f"));
    auto puts = cloud.requests();
    EXPECT_NE(puts[puts.size() - 1].path, puts[puts.size() - 2].path);
    // The cloud still answers 403 here, so these messages show that empty input is refused before
    // any reply is considered.
    EXPECT_EQ(register_desktop(*cmds, "", "f").error().message, "invalid input: desktop_pubkey_b64 is empty");
    EXPECT_EQ(register_desktop(*cmds, "k", "").error().message, "invalid input: fingerprint is empty");

    // Status 200 alone is not success: an empty body is not JSON, and the call fails as malformed.
    cloud.on("PUT", "/v1/users/me/desktops/{id}", Reply::text(200, ""));
    auto empty = register_desktop(*cmds, "k", "f");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, kind::MALFORMED_JSON);
}

TEST_F(Commands, NotRegisteredAndStatus)
{
    const std::string not_registered = "invalid input: desktop is not registered yet (call qv_register_desktop first)";
    // Both arguments are empty too, yet the answer is about registration: that check comes before
    // the input checks.
    EXPECT_EQ(initiate_pair(*cmds, "", "").error().message, not_registered);
    EXPECT_EQ(paired_devices(*cmds).error().message, not_registered);
    EXPECT_EQ(unregister_desktop(*cmds).error().message, not_registered);
    // "x" is no absolute path either; again the missing registration is reported first.
    EXPECT_EQ(set_drop_folder(*cmds, "x").error().message, not_registered);
    auto s = get_pairing_status(*cmds);
    EXPECT_EQ(testing::record_text(s),
              R"({"registered":false,"instance_id":"","active_session_count":0,"paired_device_count":0,"drop_folder":""})");
    // Besides the four refusals this covers the status call, which is answered from local state
    // without asking the cloud.
    EXPECT_TRUE(cloud.requests().empty());
    // No identity file: nothing restored, a held id stays.
    cmds->set_instance_id("held");
    EXPECT_FALSE(restore_identity(*cmds, dir.path()).value());
    EXPECT_EQ(cmds->instance_id(), "held");
}

TEST_F(Commands, PairListRevokeDropFolderUnregister)
{
    auto id = registered();
    auto phone = crypto::x25519_generate().value();
    // A name of two blanks is accepted; only the empty string is refused as a device name.
    auto hs = initiate_pair(*cmds, base64::encode(phone.public_key), "  ");
    ASSERT_TRUE(hs) << hs.error().message;
    // The id is 16 bytes written as 32 hex digits. Both sides need the raw bytes, because they go
    // into the key derivation as salt.
    EXPECT_EQ(hs->session_id.size(), 32u);
    EXPECT_EQ(hs->capabilities, pairing_capabilities());
    // This is the phone's half: its private key and the desktop's ephemeral public key lead to the
    // same session key, which opens the sealed secret. A different session id would make it fail.
    auto secret = phone_open_handshake(phone.private_key, hs->ephemeral_pub_b64, hs->encrypted_secret_b64,
                                       session_id_raw_from_string(hs->session_id));
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->size(), 32u);
    auto posted = cloud.requests("POST", "/v1/users/me/desktops/" + id + "/paired-devices");
    ASSERT_EQ(posted.size(), 1u);
    auto body = posted[0].json();
    // Position 1 is directly after the opening brace, so device_id is the first key.
    EXPECT_EQ(posted[0].body.find("\"device_id\""), 1u); // keys in ascending order
    EXPECT_LT(posted[0].body.find("device_name"), posted[0].body.find("device_pubkey_fp"));
    // The cloud is given the fingerprint of the phone's raw public key bytes.
    EXPECT_EQ(body["device_pubkey_fp"], compute_fingerprint(phone.public_key));

    auto list = paired_devices(*cmds);
    ASSERT_TRUE(list && list->size() == 1u);
    EXPECT_EQ((*list)[0].device_id, body["device_id"]);
    EXPECT_EQ(get_pairing_status(*cmds).active_session_count, 1u);
    EXPECT_EQ(get_pairing_status(*cmds).paired_device_count, 1u);

    testing::TempHome home;
    // A drop folder must exist and lie under the user's home, so both are set up before the
    // command runs.
    auto drop = (home / "Drop").string();
    std::filesystem::create_directories(drop);
    // Blanks around the folder are trimmed, unlike those around a fingerprint, which are sent as
    // given.
    auto folder = set_drop_folder(*cmds, "  " + drop + "  ");
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, drop);
    EXPECT_EQ(cloud.requests("PUT", "/v1/users/me/desktops/" + id + "/drop-folder")[0].json(), Json({ { "mobile_drop_folder", drop } }));

    // enqueue() answers a single request: the first revoke gets the 500 and the second the normal
    // reply. The local session may go only after the cloud has accepted the removal, otherwise the
    // two would disagree.
    cloud.enqueue("DELETE", "/v1/users/me/desktops/{id}/paired-devices/{device}", Reply::text(500, "later"));
    ASSERT_FALSE(revoke_device(*cmds, body["device_id"]));
    EXPECT_EQ(get_pairing_status(*cmds).active_session_count, 1u);
    ASSERT_TRUE(revoke_device(*cmds, body["device_id"]));
    EXPECT_EQ(get_pairing_status(*cmds).active_session_count, 0u);

    // The earlier session has been revoked, so a new one is needed to show that unregistering also
    // ends active sessions.
    ASSERT_TRUE(initiate_pair(*cmds, base64::encode(phone.public_key), "p2"));
    ASSERT_TRUE(unregister_desktop(*cmds));
    EXPECT_FALSE(cmds->instance_id());
    EXPECT_EQ(cmds->state->active_count(now_unix(system_clock())), 0u);
}

// Only nothing, or an existing folder under the user's home; anything else is refused with
// the reason and never reaches the cloud. A folder is sent in its canonical form.
TEST_F(Commands, DropFolderIsAnExistingFolderOfTheUsers)
{
    auto id = registered();
    testing::TempHome home;
    const std::string h = home.path().string();
    std::filesystem::create_directories(home / "Drop");
    std::ofstream(home / "file.txt") << "x";
    // The link lies inside home but leads out of it, so the check has to look at the resolved
    // path, not at the text.
    std::filesystem::create_symlink("/etc", home / "to-etc");
    struct Case {
        std::string folder, answer; // answer: the folder sent, or "ERR " and the refusal
    };
    const std::string p = "ERR invalid input: the drop folder ";
    // A relative folder is refused without repeating its text; the other refusals quote it as
    // given, not resolved. The last case needs a home no more than two levels below the root:
    // /tmp/x/../../etc is /etc, while a deeper home would lead somewhere else.
    const Case cases[] = {
        { "", "" },
        { "   ", "" },
        { h + "/Drop/../Drop/", h + "/Drop" },
        { "../../etc<img src=x onerror=alert(1)>", p + "must be an absolute path, starting with /" },
        { "Drop", p + "must be an absolute path, starting with /" },
        { h + "/missing", p + h + "/missing cannot be used: No such file or directory (os error 2)" },
        { h + "/file.txt", p + h + "/file.txt is not a folder" },
        { "/etc", p + "/etc is outside your home folder" },
        { h + "/to-etc", p + h + "/to-etc is outside your home folder" },
        { h + "/../../etc", p + h + "/../../etc is outside your home folder" },
    };
    for (const auto& c : cases) {
        // Requests pile up over the cases, so each case is judged by how much the list grows.
        size_t before = cloud.requests("PUT", "/v1/users/me/desktops/" + id + "/drop-folder").size();
        auto r = set_drop_folder(*cmds, c.folder);
        // Result and refusal are folded into one string, so that a single column of the table
        // covers both.
        EXPECT_EQ(r ? *r : "ERR " + r.error().message, c.answer) << c.folder;
        auto sent = cloud.requests("PUT", "/v1/users/me/desktops/" + id + "/drop-folder");
        if (c.answer.starts_with("ERR")) {
            EXPECT_EQ(sent.size(), before) << c.folder;
        } else {
            // ASSERT stops here if nothing new was sent; otherwise back() would look at the
            // request of an earlier case.
            ASSERT_EQ(sent.size(), before + 1) << c.folder;
            EXPECT_EQ(sent.back().json(), Json({ { "mobile_drop_folder", c.answer } }));
        }
    }
}

TEST_F(Commands, InitiateInputChecksInOrder)
{
    registered();
    // 32 bytes make 44 base64 characters ending in one "=". Cutting to 43 below removes only that
    // padding, and the text must then be refused.
    auto k32 = base64::encode(crypto::x25519_generate().value().public_key);
    struct Case {
        std::string key, name, want;
    };
    // The first row has both inputs empty and gets the key's message, so the key is checked before
    // the name. The 32 zero bytes in the last row pass the length check and fail in the key
    // exchange, hence the different prefix.
    for (const auto& c : std::vector<Case> {
             { "", "", "invalid input: phone_pubkey_b64 is empty" },
             { "@@@@", "p", "invalid input: phone_pubkey_b64 not base64" },
             { k32.substr(0, 43), "p", "invalid input: phone_pubkey_b64 not base64" },
             { base64::encode(crypto::Bytes(31, 1)), "p", "invalid input: phone_pubkey must be 32 bytes, got 31" },
             { base64::encode(crypto::Bytes(33, 1)), "p", "invalid input: phone_pubkey must be 32 bytes, got 33" },
             { k32, "", "invalid input: device_name is empty" },
             { base64::encode(crypto::Bytes(32, 0)), "p", "crypto error: phone public key is a low-order point" },
         }) {
        auto r = initiate_pair(*cmds, c.key, c.name);
        ASSERT_FALSE(r) << c.key;
        EXPECT_TRUE(r.error().message.starts_with(c.want)) << r.error().message;
    }
    // The cloud has to echo the device id that was sent. A 200 reply without one fails the
    // pairing.
    cloud.on("POST", "/v1/users/me/desktops/{id}/paired-devices", Reply::json(200, { { "ok", true } }));
    EXPECT_EQ(initiate_pair(*cmds, k32, "p").error().message,
              "VORA returned malformed JSON: VORA did not return a device_id UUID, got: (absent)");
    // The reply's id is in capitals but appears in small letters in the message: it is read as a
    // UUID before it is reported.
    cloud.on("POST", "/v1/users/me/desktops/{id}/paired-devices",
             Reply::json(200, { { "device_id", "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE" } }));
    auto other = initiate_pair(*cmds, k32, "p");
    EXPECT_TRUE(other.error().message.starts_with("VORA returned malformed JSON: VORA echoed device_id aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee but we sent "));
    // None of the failed attempts above may leave a session behind.
    EXPECT_EQ(cmds->state->active_count(now_unix(system_clock())), 0u);
}

TEST(PairedDevices, CloudRecordsReadLeniently)
{
    // Each unusable field falls back on its own: a bad UUID to the nil UUID, a fraction to 0, a
    // number as name to "". A negative whole number is usable and kept.
    auto d = paired_device_from_json(parse_json(R"({"device_id":"nope","paired_at":1.5,"last_seen_at":-7,"device_name":3})").value());
    EXPECT_EQ(d.device_id, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(d.paired_at_unix, 0);
    EXPECT_EQ(d.last_seen_at_unix, -7);
    EXPECT_EQ(d.device_name, "");
    // 5.0 is whole but written as a floating-point number, so it also gives 0.
    EXPECT_EQ(paired_device_from_json(parse_json(R"({"paired_at":5.0})").value()).paired_at_unix, 0);
    // This is 2^64 - 1, too large for a signed 64-bit time. It must become 0 and not wrap round to
    // -1.
    EXPECT_EQ(paired_device_from_json(parse_json(R"({"paired_at":18446744073709551615})").value()).paired_at_unix, 0);
    EXPECT_EQ(paired_device_from_json(Json::array()).device_name, "");
    // Four digits and 28 more make the 32 of a full id; "ff" is the second pair and so byte 1.
    EXPECT_EQ(session_id_raw_from_string("00ff" + std::string(28, 'a'))[1], 0xff);
    EXPECT_EQ(session_id_raw_from_string("zz01")[0], 0x01); // a non-hex pair is skipped
    auto id = new_session_id_string();
    auto raw = session_id_raw_from_string(id);
    EXPECT_EQ(crypto::hex_encode(crypto::Bytes(raw.begin(), raw.end())), id);
}

TEST(Window, PanelPollsKeepItOpenAndOnePairingClosesIt)
{
    ManualClock clock;
    PairingWindow w(clock);
    EXPECT_FALSE(w.admit());
    // With true, the window admits one attempt at a time and a successful pairing closes it.
    w.keep_open(std::chrono::seconds(30), true);
    clock.advance(std::chrono::seconds(25));
    w.keep_open(std::chrono::seconds(30), true); // the next poll
    // 50 seconds have passed since the first call but only 25 since the second, so the window is
    // open only because the poll renewed it.
    clock.advance(std::chrono::seconds(25));
    ASSERT_TRUE(w.admit());
    EXPECT_FALSE(w.admit()); // one attempt at a time
    // A failed attempt gives its place back and leaves the window open; without finish() nobody
    // else would be admitted.
    w.finish(false);
    ASSERT_TRUE(w.admit());
    w.finish(true);
    EXPECT_FALSE(w.admit()); // closed by the pairing
    w.keep_open(std::chrono::seconds(30), true);
    clock.advance(std::chrono::seconds(31));
    EXPECT_FALSE(w.is_open());

    PairingWindow timed(clock);
    // With false, attempts may overlap and a successful pairing leaves the window open; only time
    // closes it.
    timed.keep_open(std::chrono::minutes(5), false);
    EXPECT_TRUE(timed.admit());
    EXPECT_TRUE(timed.admit());
    timed.finish(true);
    EXPECT_TRUE(timed.is_open());
    // Exactly five minutes after opening the window is already closed: the end does not belong to
    // it.
    clock.advance(std::chrono::minutes(5));
    EXPECT_FALSE(timed.admit());
}

TEST_F(Commands, HeartbeatBodiesEndpointAndStop)
{
    EXPECT_EQ(parse_tailnet_ipv4("\n 100.101.102.103\r\n"), "100.101.102.103");
    // The first line that is not blank decides. An IPv6 address there means no result, even with
    // an IPv4 address on the next line.
    EXPECT_FALSE(parse_tailnet_ipv4("fd7a::1\n100.1.2.3\n"));
    EXPECT_FALSE(parse_tailnet_ipv4("1.2.3\n"));
    EXPECT_EQ(url_port("http://100.101.102.103:43817"), 43817);
    EXPECT_FALSE(url_port("http://x:"));
    // A port must fit in 16 bits, so 70000 is above the highest, 65535.
    EXPECT_FALSE(url_port("http://x:70000"));
    EXPECT_FALSE(url_port("nocolon"));

    // A default endpoint stands for the relay, which has no URL and is sent as null.
    HeartbeatEndpoint relay;
    EXPECT_EQ(heartbeat_tick(*cmds, 5000, relay), 0u);
    EXPECT_TRUE(cloud.requests().empty()); // no instance id: nothing sent
    auto id = registered();
    heartbeat_tick(*cmds, 5000, relay);
    HeartbeatEndpoint tail { "http://100.101.102.103:43817", "tailnet" };
    // A port other than 0 replaces the one in the URL: 43817 becomes 50000. With 0, as in the next
    // call, the URL keeps its own port.
    heartbeat_tick(*cmds, 50000, tail);
    heartbeat_tick(*cmds, 0, tail);
    auto beats = cloud.requests("PUT", "/v1/users/me/desktops/" + id + "/heartbeat");
    ASSERT_EQ(beats.size(), 3u);
    EXPECT_EQ(beats[0].body, R"({"endpoint":null,"endpoint_kind":"relay"})");
    EXPECT_EQ(beats[1].body, R"({"endpoint":"http://100.101.102.103:50000","endpoint_kind":"tailnet"})");
    EXPECT_EQ(beats[2].body, R"({"endpoint":"http://100.101.102.103:43817","endpoint_kind":"tailnet"})");

    // A lookup program that hangs counts as no tailnet after the limit; loopback never asks.
    testing::TempDir bin;
    auto script = bin / "slow-lookup";
    {
        std::ofstream(script) << "#!/bin/sh\nsleep 30\necho 100.1.2.3\n";
    }
    // The script must be executable to be started at all. Writing it again further down keeps this
    // mode.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    HeartbeatOptions opt;
    opt.lookup_program = script.string();
    // 300 ms against a script that sleeps 30 seconds: staying under the 10 seconds checked below
    // is possible only if the lookup is cut off, and leaves room for a slow machine.
    opt.lookup_limit = std::chrono::milliseconds(300);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(discover_endpoint(1, opt).kind, "relay");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    {
        // The first echo prints an empty line, which has to be skipped before the address.
        std::ofstream(script) << "#!/bin/sh\necho\necho 100.101.102.103\n";
    }
    EXPECT_EQ(discover_endpoint(43817, opt).url, "http://100.101.102.103:43817");
    // The script would still print an address, so the relay answer can come only from this
    // setting.
    opt.loopback_bind = true;
    EXPECT_EQ(discover_endpoint(43817, opt).kind, "relay");

    // The thread beats at once and stops without a fixed sleep.
    opt.interval = std::chrono::hours(1);
    auto beat_path = "/v1/users/me/desktops/" + id + "/heartbeat";
    size_t before = cloud.count("PUT", beat_path);
    auto hb = start_heartbeat(cmds, nullptr, opt);
    // Waits at most 100 x 50 ms, or 5 seconds, and goes on as soon as the beat arrives.
    for (int i = 0; i < 100 && cloud.count("PUT", beat_path) == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(cloud.count("PUT", beat_path), before + 1);
    t0 = std::chrono::steady_clock::now();
    // The thread has most of an hour left to wait, so stopping must wake it. The second call
    // checks that stopping twice does no harm.
    stop_heartbeat(*hb);
    stop_heartbeat(*hb);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
}

} // namespace
} // namespace qv::pairing
