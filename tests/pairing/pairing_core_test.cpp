// The identity file, the handshake (with public vectors), the session table and the server's
// bind address.
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/json.h"
#include "pairing/handshake.h"
#include "pairing/identity.h"
#include "pairing/pairing.h"
#include "pairing/pairing_commands.h"
#include "pairing/session_table.h"
#include "support/paths.h"
#include "support/temp_home.h"

namespace qv::pairing {
namespace {

namespace stdfs = std::filesystem;

// Drives the parts beneath the commands directly, without a cloud and mostly with times passed in
// as plain numbers, so that expiry can be checked to the second. The identity tests place files by
// hand, load them and read the raw text again to see what the load rewrote or left alone. The
// handshake tests seal on the desktop side and open with the phone's function or the bare crypto
// calls, which works only if both sides derive the same key. The session tests follow one table
// through a sequence of changes, so their steps depend on the order.
std::string read(const stdfs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void write(const stdfs::path& p, const std::string& text)
{
    // The parent folder may not exist yet. The stream below replaces the old content and is closed
    // at the end of its statement, so a load that follows sees the whole text.
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}
crypto::Bytes hex(std::string_view h) { return crypto::hex_decode(h).value(); }

Json vectors(const char* name)
{
    // The vectors are read from the source tree, so these tests need it at hand when they run.
    return parse_json(read(testing::source_root() / "tests" / "vectors" / "wycheproof" / name)).value();
}

// --- identity file --------------------------------------------------------------------------

TEST(Identity, GenerateWritesAPrivateFileInTheCurrentForm)
{
    testing::TempDir dir;
    auto id = generate_identity(dir.path(), system_clock());
    ASSERT_TRUE(id) << id.error().message;
    auto path = dir / "pairing" / "identity.json";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file holds the secret key, so only its owner may read it or enter its folder. The mask
    // removes the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir / "pairing").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string text = read(path);
    // The text ends with the brace; there is no newline after it.
    EXPECT_EQ(text.back(), '}');
    // The ordered parser keeps the keys as they stand in the file, which the comparison below
    // relies on.
    auto j = parse_ordered_json(text).value();
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string> { "instance_id", "desktop_pubkey_b64", "desktop_secret_key", "fingerprint", "created_at_unix" }));
    // Position 1 means that a line break follows the opening brace directly; the entries are
    // indented by two spaces.
    EXPECT_EQ(text.find("\n  \"instance_id\": \""), 1u);
    // 32 bytes become 44 base64 characters, the last of them a single "=".
    EXPECT_EQ(j["desktop_secret_key"].get<std::string>().size(), 44u);
    EXPECT_EQ(j["desktop_secret_key"].get<std::string>().back(), '=');
    // The stored public key is the X25519 product of the stored secret.
    auto secret = base64::decode(j["desktop_secret_key"].get<std::string>()).value();
    EXPECT_EQ(base64::encode(crypto::x25519_public_from_private(secret).value()), j["desktop_pubkey_b64"].get<std::string>());
    // The fingerprint is taken over the decoded key bytes, not over their base64 text.
    EXPECT_EQ(id->fingerprint, fingerprint_from_pubkey(base64::decode(id->desktop_pubkey_b64).value()));
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(dir / "pairing"), {}), 1);
    auto again = load_identity(dir.path());
    // Two things can be missing here: the load may fail, or it may succeed and find no identity.
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->instance_id, id->instance_id);
    EXPECT_EQ((*again)->desktop_secret_key, id->desktop_secret_key);
}

TEST(Identity, FingerprintAndLegacyIdConversion)
{
    // The SHA-256 of 32 zero bytes begins with 66687aadf862bd776c. The fingerprint is those first
    // nine bytes in hex, in three groups of six digits.
    EXPECT_EQ(fingerprint_from_pubkey(crypto::Bytes(32, 0)), "66687a-adf862-bd776c");
    // The 16 digits are written twice to fill the 32 of a UUID. Then the version digit is set to 4
    // (cdef becomes 4def) and the variant digit to 8 (0123 becomes 8123). The same old id
    // therefore gives the same UUID each time.
    EXPECT_EQ(migrate_inst_hex_to_uuid("inst_0123456789abcdef"), "01234567-89ab-4def-8123-456789abcdef");
    EXPECT_EQ(migrate_inst_hex_to_uuid("inst_0123456789ABCDEF"), "01234567-89ab-4def-8123-456789abcdef");
    // One digit too few, one too many, a letter that is not hex, another prefix, and nothing at
    // all.
    for (auto bad : { "inst_0123456789abcde", "inst_0123456789abcdef0", "inst_0123456789abcdeg", "node_0123456789abcdef", "" })
        EXPECT_FALSE(migrate_inst_hex_to_uuid(bad)) << bad;
}

TEST(Identity, LoadRepairsMigratesAndRefuses)
{
    testing::TempDir dir;
    auto path = dir / "pairing" / "identity.json";
    // A missing file is no error but a success without an identity, and looking for it must not
    // create the folder.
    EXPECT_FALSE(load_identity(dir.path()).value());
    EXPECT_FALSE(stdfs::exists(dir / "pairing"));

    // The zero key is used because its fingerprint is known from the test above.
    const std::string zero_key = base64::encode(crypto::Bytes(32, 0));
    const std::string secret = base64::encode(crypto::Bytes(32, 7));
    const std::string uuid = "01234567-89ab-4def-8123-456789abcdef";
    // The text is put together by hand so that it can hold values the program would not write
    // itself. Mind the order of the arguments: fingerprint, public key, secret.
    auto current = [&](std::string fp, std::string key, std::string sec) {
        return "{\"instance_id\":\"" + uuid + "\",\"desktop_pubkey_b64\":\"" + key + "\",\"desktop_secret_key\":\"" + sec
            + "\",\"fingerprint\":\"" + fp + "\",\"created_at_unix\":5}";
    };

    // Empty fingerprint: computed and written back.
    write(path, current("", zero_key, secret));
    auto repaired = load_identity(dir.path());
    ASSERT_TRUE(repaired && *repaired) << (repaired ? "" : repaired.error().message);
    EXPECT_EQ((*repaired)->fingerprint, "66687a-adf862-bd776c");
    // Looking at the raw file shows that the repair reached the disk and not just the returned
    // value.
    EXPECT_NE(read(path).find("66687a-adf862-bd776c"), std::string::npos);

    // A full fingerprint: the key is not examined and nothing is written.
    write(path, current("aaaaaa-bbbbbb-cccccc", "not base64!", secret));
    auto before = read(path);
    ASSERT_TRUE(load_identity(dir.path()).value());
    EXPECT_EQ(read(path), before);

    // Legacy form: migrated and rewritten with the secret as base64.
    std::string arr = "[";
    for (int i = 0; i < 32; ++i)
        arr += std::to_string(i) + (i < 31 ? "," : "]");
    write(path, "{\"instance_id\":\"inst_0123456789abcdef\",\"desktop_pubkey_b64\":\"" + zero_key
                    + "\",\"desktop_secret_key\":" + arr + ",\"fingerprint\":\"\",\"created_at_unix\":9}");
    auto legacy = load_identity(dir.path());
    ASSERT_TRUE(legacy && *legacy) << (legacy ? "" : legacy.error().message);
    EXPECT_EQ((*legacy)->instance_id, uuid);
    crypto::Bytes want;
    for (int i = 0; i < 32; ++i)
        want.push_back(static_cast<uint8_t>(i));
    EXPECT_EQ((*legacy)->desktop_secret_key, want);
    auto rewritten = parse_json(read(path)).value();
    EXPECT_EQ(rewritten["instance_id"], uuid);
    EXPECT_EQ(rewritten["desktop_secret_key"], base64::encode(want));
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The test wrote this file with the default mode; the rewrite must narrow it to the owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Bad {
        std::string text;
        std::string contains;
    };
    // The first row has a full fingerprint, so the public key is passed over but the secret is
    // still checked. The next two leave the fingerprint empty, which forces the public key to be
    // decoded and measured. In the two legacy rows the message is about the id or the public key,
    // although the secret has just one number.
    for (const auto& c : std::vector<Bad> {
             { current("aaaaaa-bbbbbb-cccccc", zero_key, secret.substr(0, 43)), "desktop_secret_key" },
             { current("", "@@@@", secret), "desktop_pubkey_b64 not base64" },
             { current("", base64::encode(crypto::Bytes(31, 0)), secret), "desktop_pubkey must be 32 bytes, got 31" },
             { "{\"instance_id\":\"inst_xyz\",\"desktop_pubkey_b64\":\"" + zero_key + "\",\"desktop_secret_key\":[1],\"fingerprint\":\"\",\"created_at_unix\":1}",
               "instance_id 'inst_xyz' is neither a UUID nor a v0.0.3 inst_<16 hex>" },
             { "{\"instance_id\":\"inst_0123456789abcdef\",\"desktop_pubkey_b64\":\"" + base64::encode(crypto::Bytes(33, 0))
                   + "\",\"desktop_secret_key\":[1],\"fingerprint\":\"\",\"created_at_unix\":1}",
               "legacy desktop_pubkey must be 32 bytes, got 33" },
             { "[]", "struct Identity" },
             { "{\"instance_id\":\"" + uuid + "\"}", "missing field `desktop_pubkey_b64`" },
         }) {
        write(path, c.text);
        auto r = load_identity(dir.path());
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().code, "invalid_data");
        EXPECT_NE(r.error().message.find(c.contains), std::string::npos) << r.error().message;
        EXPECT_EQ(read(path), c.text); // a failed load leaves the file alone
    }
}

TEST(Identity, PlantedLinkIsNeitherReadNorWrittenThrough)
{
    testing::TempDir dir;
    auto victim = dir / "victim.json";
    // The text is not JSON, so a load that followed the link would complain about the content and
    // not about a symbolic link.
    write(victim, "precious");
    stdfs::create_directories(dir / "pairing");
    stdfs::create_symlink(victim, dir / "pairing" / "identity.json");
    auto r = load_identity(dir.path());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("symbolic link"), std::string::npos);
    // Saving replaces the link itself, never the file it points to.
    auto id = generate_in_memory_identity(1).value();
    ASSERT_TRUE(save_identity(dir.path(), id));
    EXPECT_EQ(read(victim), "precious");
    // is_symlink() looks at the entry itself and does not follow it, so this shows that a file of
    // its own now stands there.
    EXPECT_FALSE(stdfs::is_symlink(dir / "pairing" / "identity.json"));
}

// --- handshake ------------------------------------------------------------------------------

std::array<uint8_t, 16> sid(uint8_t fill)
{
    // One repeated byte makes an id that is easy to tell apart: sid(3) is sixteen bytes of 3.
    std::array<uint8_t, 16> s;
    s.fill(fill);
    return s;
}

TEST(Handshake, X25519VectorsThroughTheHandshake)
{
    // Each vector's private key serves as the ephemeral key and its public key as the phone's:
    // the sealed secret must open under the key derived from the vector's shared secret; an
    // all-zero shared secret (low-order phone key) must be refused.
    const crypto::Bytes secret(32, 0x5a);
    // The nonce is fixed because issue_handshake_with takes it, like the ephemeral key, from the
    // caller. desktop_issue_handshake draws both afresh.
    const crypto::Bytes nonce(12, 0x01);
    size_t checked = 0, refused = 0;
    const Json all = vectors("x25519_test.json");
    for (const auto& group : all["testGroups"]) {
        for (const auto& t : group["tests"]) {
            auto priv = hex(t["private"].get<std::string>());
            auto pub = hex(t["public"].get<std::string>());
            auto shared = hex(t["shared"].get<std::string>());
            auto hs = issue_handshake_with(priv, nonce, pub, sid(3), secret, {}, 0, 0);
            bool zero = std::all_of(shared.begin(), shared.end(), [](uint8_t b) { return b == 0; });
            if (zero) {
                ASSERT_FALSE(hs) << t["tcId"];
                EXPECT_EQ(hs.error().message, "phone public key is a low-order point");
                ++refused;
                // A refused handshake has nothing to open.
                continue;
            }
            ASSERT_TRUE(hs) << t["tcId"] << ": " << hs.error().message;
            // The key comes from the shared secret in the vector, not from the code's own
            // exchange, so a wrong exchange result shows up as a secret that does not open.
            auto key = derive_session_key(shared, sid(3)).value();
            auto wire = base64::decode(hs->encrypted_secret_b64).value();
            // 12 bytes of nonce, 32 of encrypted secret and 16 of GCM tag make 60.
            ASSERT_EQ(wire.size(), 60u);
            // The nonce travels in front of the ciphertext; the tag stays at its end, where the
            // open call expects it.
            auto opened = crypto::aes256gcm_open(key, crypto::Bytes(wire.begin(), wire.begin() + 12),
                                                 crypto::Bytes(wire.begin() + 12, wire.end()));
            ASSERT_TRUE(opened) << t["tcId"];
            EXPECT_EQ(*opened, secret);
            ++checked;
        }
    }
    // Without these lower limits, an empty or shortened vector file would pass with nothing
    // checked.
    EXPECT_GT(checked, 400u);
    EXPECT_GT(refused, 20u);
}

TEST(Handshake, HkdfVectorsThroughTheDerivationWrapper)
{
    size_t n = 0;
    const Json all = vectors("hkdf_sha256_test.json");
    for (const auto& group : all["testGroups"]) {
        for (const auto& t : group["tests"]) {
            auto okm = crypto::hkdf_sha256(hex(t["ikm"].get<std::string>()), hex(t["salt"].get<std::string>()),
                                           hex(t["info"].get<std::string>()), t["size"].get<size_t>());
            if (t["result"] == "valid") {
                ASSERT_TRUE(okm) << t["tcId"];
                EXPECT_EQ(crypto::hex_encode(*okm), t["okm"].get<std::string>()) << t["tcId"];
                ++n;
            } else {
                // A vector not marked valid must give an error and no bytes. HKDF with SHA-256,
                // for one, cannot yield more than 255 x 32 = 8160 bytes.
                EXPECT_FALSE(okm) << t["tcId"];
            }
        }
    }
    EXPECT_GT(n, 50u);
    // The session key is HKDF with the session id as salt and the fixed info.
    auto shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"); // RFC 7748 6.1
    // Desktop and phone must agree on salt, info text and length. A change to one of them on one
    // side alone gives another key, and the sealed secret no longer opens.
    EXPECT_EQ(derive_session_key(shared, sid(9)).value(),
              crypto::hkdf_sha256(shared, crypto::Bytes(16, 9), crypto::to_bytes("quorvane-pair-v1"), 32).value());
}

TEST(Handshake, PeerContractLengthsAndFreshness)
{
    auto phone = crypto::x25519_generate().value();
    const crypto::Bytes secret = crypto::random_bytes(32).value();
    std::vector<std::string> caps { "chat", "sessions:rw" };
    // Both calls get the same arguments, so whatever differs between the results comes from fresh
    // random values.
    auto a = desktop_issue_handshake(phone.public_key, sid(1), secret, caps, SESSION_TTL_SECS, 1000);
    auto b = desktop_issue_handshake(phone.public_key, sid(1), secret, caps, SESSION_TTL_SECS, 1000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->ephemeral_pub_b64.size(), 44u);
    EXPECT_EQ(a->ephemeral_pub_b64.back(), '=');
    // 60 bytes make exactly 80 base64 characters, without padding.
    EXPECT_EQ(a->encrypted_secret_b64.size(), 80u);
    EXPECT_NE(a->ephemeral_pub_b64, b->ephemeral_pub_b64);
    // The first 16 characters stand for the first 12 bytes, which are the nonce. AES-GCM must not
    // use a nonce twice under one key.
    EXPECT_NE(a->encrypted_secret_b64.substr(0, 16), b->encrypted_secret_b64.substr(0, 16));
    EXPECT_EQ(a->capabilities, caps);
    EXPECT_EQ(a->expires_at_unix, 1000 + SESSION_TTL_SECS);
    EXPECT_EQ(phone_open_handshake(phone.private_key, a->ephemeral_pub_b64, a->encrypted_secret_b64, sid(1)).value(), secret);
    auto other = sid(1);
    // A single changed bit in the session id changes the salt and with it the key, so the tag
    // check fails and nothing is opened.
    other[15] ^= 1;
    EXPECT_FALSE(phone_open_handshake(phone.private_key, a->ephemeral_pub_b64, a->encrypted_secret_b64, other));
    // Shorter, longer and empty keys are refused alike, before any exchange is tried.
    for (size_t len : { 31u, 33u, 0u }) {
        auto r = desktop_issue_handshake(crypto::Bytes(len, 9), sid(1), secret, caps, 1, 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "phone public key must be 32 bytes");
    }
    auto zero = desktop_issue_handshake(crypto::Bytes(32, 0), sid(1), secret, caps, 1, 1);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().message, "phone public key is a low-order point");
}

// --- session table ----------------------------------------------------------------------------

TEST(Sessions, MintBoundsListsAndRemoves)
{
    PairingState t;
    std::array<uint8_t, 32> s {};
    // The current time is an argument of each call, so the table can be taken to any moment
    // without a clock.
    auto mint = [&](std::string id, uint64_t ttl, uint64_t now, std::optional<std::string> dev = {}, std::string inst = "i") {
        return t.mint(id, s, inst, dev, "phone", locked_v1_scope(), ttl, now);
    };
    auto empty = mint("", 60, 1);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "session_id cannot be empty");
    // A lifetime of 0 is raised to one second: 1000 + 1 = 1001.
    EXPECT_EQ(mint("a", 0, 1000)->expires_at_unix, 1001u);
    // Longer lifetimes are cut to 365 days, which is 31536000 seconds.
    EXPECT_EQ(mint("b", 40000000, 1000)->expires_at_unix, 1000u + 31536000u);
    // Adding 60 would pass the largest value and wrap to a time long gone, so the expiry stops at
    // the maximum.
    EXPECT_EQ(mint("c", 60, UINT64_MAX - 5)->expires_at_unix, UINT64_MAX);
    // Even the entry that expires at the maximum is removed. At time 0 none of the three would
    // have expired, so the empty list shows that they are gone from the table and not merely over.
    t.cleanup_expired(UINT64_MAX);
    EXPECT_TRUE(t.list_active(0).empty());

    ASSERT_TRUE(mint("x", 60, 1000, "dev-1"));
    // The session ends at 1000 + 60 = 1060: it is active at 1059 and no longer at 1060 itself.
    EXPECT_EQ(t.list_active(1059).size(), 1u);
    EXPECT_EQ(t.list_active(1060).size(), 0u);
    EXPECT_EQ(t.cleanup_expired(1060), 1u);
    EXPECT_EQ(t.cleanup_expired(1060), 0u);

    ASSERT_TRUE(mint("d1", 60, 0, "dev-1"));
    ASSERT_TRUE(mint("d2", 60, 0, "dev-1"));
    ASSERT_TRUE(mint("d3", 60, 0, "dev-2"));
    ASSERT_TRUE(mint("n", 60, 0, std::nullopt, ""));
    ASSERT_TRUE(mint("n", 90, 0, std::nullopt, "")); // replaced, one entry
    EXPECT_EQ(t.list_active(0).size(), 4u);
    // Removes d1 and d2, which share the device; d3 and n stay.
    EXPECT_EQ(t.revoke_device("dev-1"), 2u);
    // An empty instance name matches only entries with an empty name, here n. It does not mean all
    // instances.
    EXPECT_EQ(t.revoke_instance(""), 1u);
    EXPECT_EQ(t.list_active(0).size(), 1u);
    std::vector<std::string> names;
    // The scope given to sessions and the list told to the phone are kept separately, so they must
    // match in names and order.
    for (auto c : locked_v1_scope())
        names.emplace_back(capability_name(c));
    EXPECT_EQ(names, pairing_capabilities());
}

TEST(Sessions, TableRefusesBeyondItsLimitButReusesExpiredRoom)
{
    PairingState t(3);
    std::array<uint8_t, 32> s {};
    // s0 ends at 10, the other two at 100.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(t.mint("s" + std::to_string(i), s, "i", {}, "p", {}, i == 0 ? 10 : 100, 0));
    // At time 5 all three are still active, so a new id finds no room.
    auto full = t.mint("s9", s, "i", {}, "p", {}, 100, 5);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, "limit");
    EXPECT_TRUE(t.mint("s1", s, "i", {}, "p", {}, 100, 5)); // replacing an entry is no growth
    EXPECT_TRUE(t.mint("s9", s, "i", {}, "p", {}, 100, 50)); // s0 has expired by then
    // At 50 the active ones are s1, s2 and s9.
    EXPECT_EQ(t.list_active(50).size(), 3u);
}

// The kept count must agree with the entries themselves through every change to the table,
// including a clock that goes back.
TEST(Sessions, ActiveCountFollowsMintsReplacementsRevocationsAndTheClock)
{
    PairingState t(4);
    std::array<uint8_t, 32> s {};
    auto mint = [&](std::string id, uint64_t ttl, uint64_t now, std::string dev = "dev-1", std::string inst = "i") {
        return t.mint(id, s, inst, dev, "phone", {}, ttl, now).has_value();
    };
    // The kept count agrees with the entries themselves, forwards and with the clock gone back.
    auto all_agree = [&] {
        // The times run up to 15 and then back to 3, so a count that only takes off expired
        // sessions and never adds them again would be caught.
        for (uint64_t now : { 0, 5, 10, 15, 3 })
            if (t.active_count(now) != t.list_active(now).size())
                return ::testing::AssertionFailure()
                    << "at " << now << ": " << t.active_count(now) << " vs " << t.list_active(now).size();
        return ::testing::AssertionSuccess();
    };

    ASSERT_TRUE(mint("a", 10, 0));
    // At 10 both must drop out of the count together, though they share one expiry.
    ASSERT_TRUE(mint("b", 10, 0)); // the same expiry as a
    ASSERT_TRUE(mint("c", 20, 0, "dev-2"));
    EXPECT_EQ(t.active_count(0), 3u);
    EXPECT_TRUE(all_agree());
    // a ended at 10 and now lasts until 112. At 12 it is active along with c, which ends at 20,
    // while b is over.
    ASSERT_TRUE(mint("a", 100, 12)); // replaced after it had expired
    EXPECT_EQ(t.active_count(12), 2u);
    // b now ends at 3 instead of 10, so at 1 a, b and c all count.
    ASSERT_TRUE(mint("b", 3, 0)); // replaced by an earlier expiry, the clock gone back
    EXPECT_EQ(t.active_count(1), 3u);
    EXPECT_TRUE(all_agree());
    // Only c belongs to dev-2, which leaves a and b.
    EXPECT_EQ(t.revoke_device("dev-2"), 1u);
    EXPECT_EQ(t.active_count(0), 2u);
    ASSERT_TRUE(mint("d", 50, 0, "dev-3", "other"));
    ASSERT_TRUE(mint("e", 50, 0, "dev-3", "other"));
    EXPECT_FALSE(mint("g", 50, 1)); // a, b, d and e are active
    EXPECT_TRUE(mint("g", 50, 4)); // b has ended
    EXPECT_TRUE(all_agree());
    EXPECT_EQ(t.revoke_instance("other"), 2u);
    // b ended at 3 but was still stored: minting g at 4 did not remove it, so the limit is about
    // active sessions, not stored entries. g ended at 54.
    EXPECT_EQ(t.cleanup_expired(60), 2u); // b and g
    // What remains is a, which lasts until 112.
    EXPECT_EQ(t.active_count(60), 1u);
    EXPECT_TRUE(all_agree());
}

TEST(PairingBind, SocketAddressOfQvPairingBind)
{
    struct Case {
        std::string text;
        // No value means that the text must be refused.
        std::optional<PairingBind> bind;
    };
    // An IPv6 address needs brackets, which are not part of the result; without them its colons
    // cannot be told from the one before the port. Host names are not looked up, the port may not
    // be left out, and 70000 is above the limit of 65535.
    const Case cases[] = {
        { "127.0.0.1:39000", PairingBind { "127.0.0.1", 39000, false } },
        { "[::1]:39001", PairingBind { "::1", 39001, true } },
        { "localhost:39000", std::nullopt },
        { "127.0.0.1", std::nullopt },
        { "127.0.0.1:70000", std::nullopt },
        { "::1:39000", std::nullopt },
    };
    for (const auto& c : cases) {
        auto parsed = parse_socket_address(c.text);
        // ASSERT makes sure that both sides hold a value, or neither does, before the fields are
        // read below.
        ASSERT_EQ(parsed.has_value(), c.bind.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(std::tie(parsed->address, parsed->port, parsed->ipv6), std::tie(c.bind->address, c.bind->port, c.bind->ipv6));
        }
    }
}

} // namespace
} // namespace qv::pairing
