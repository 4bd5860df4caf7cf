/*
 * Checks the cryptographic helpers against published test vectors and against small cases of their
 * own. The vector tests load a JSON file, run a lambda for each case and then compare the number
 * of cases with a fixed count, so a missing or shortened file fails. The other tests cover what
 * vectors do not: length checks and their messages, agreement between the key functions,
 * randomness, wiping and UUID layout.
 */
#include "core/crypto.h"

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "core/json.h"
#include "support/paths.h"

namespace {

using qv::crypto::Bytes;

// Reports a file that cannot be read or parsed as a test failure, then returns an empty object, so
// that the caller goes on with no cases and also fails its count.
qv::Json vectors(const char* name)
{
    auto path = qv::testing::source_root() / "tests" / "vectors" / "wycheproof" / name;
    auto text = qv::fs::read_file(path);
    EXPECT_TRUE(text) << path << ": " << (text ? "" : text.error().message);
    if (!text)
        return qv::Json::object();
    auto j = qv::parse_json(*text);
    EXPECT_TRUE(j);
    return j ? *j : qv::Json::object();
}

Bytes hex(const qv::Json& j) { return qv::crypto::hex_decode(j.get<std::string>()).value(); }

// Takes `a` by value, so the caller's bytes are not changed by the append.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs every case of a vector file; returns how many were run so a missing file cannot pass.
template<typename F>
size_t each_case(const qv::Json& file, F&& f)
{
    size_t n = 0;
    for (const auto& group : file.value("testGroups", qv::Json::array())) {
        for (const auto& t : group.at("tests")) {
            // Adds the case number to any failure inside `f`; without it a failure would not tell
            // which of several hundred cases broke.
            SCOPED_TRACE(fmt::format("tcId {} {}", t.at("tcId").get<int>(), t.value("comment", "")));
            // An ASSERT that fails inside `f` leaves only that lambda, so the remaining cases
            // still run and are counted.
            f(group, t);
            ++n;
        }
    }
    return n;
}

} // namespace

TEST(Crypto, AesGcmAgainstEveryVector)
{
    auto file = vectors("aes_gcm_test.json");
    size_t ours = 0;
    size_t n = each_case(file, [&](const qv::Json&, const qv::Json& t) {
        Bytes key = hex(t["key"]), iv = hex(t["iv"]), aad = hex(t["aad"]), msg = hex(t["msg"]);
        // The vectors keep ciphertext and tag apart, while the functions here use one buffer with
        // the tag at the end.
        Bytes sealed = concat(hex(t["ct"]), hex(t["tag"]));
        bool valid = t["result"] == "valid";
        auto opened = qv::crypto::aes256gcm_open(key, iv, sealed, aad);
        if (key.size() != qv::crypto::AES_KEY_LEN || iv.size() != qv::crypto::GCM_NONCE_LEN) {
            // Only AES-256 with a 96-bit nonce is offered; anything else is refused, never computed.
            EXPECT_FALSE(opened);
            EXPECT_FALSE(qv::crypto::aes256gcm_seal(key, iv, msg, aad));
            return;
        }
        ++ours;
        if (valid) {
            ASSERT_TRUE(opened) << opened.error().message;
            EXPECT_EQ(*opened, msg);
            auto s = qv::crypto::aes256gcm_seal(key, iv, msg, aad);
            ASSERT_TRUE(s);
            // With key, nonce and associated data fixed, GCM has one right output, so sealing can
            // be compared byte for byte.
            EXPECT_EQ(*s, sealed);
        } else {
            EXPECT_FALSE(opened);
        }
    });
    EXPECT_EQ(n, 316u);
    // Without this the test could pass with every case taking the refused-length branch.
    EXPECT_GT(ours, 50u);
}

TEST(Crypto, AesGcmChecksLengthsAndAuthenticatesEverything)
{
    Bytes key(32, 7), nonce(12, 1), msg = qv::crypto::to_bytes("secret"), aad = qv::crypto::to_bytes("hdr");
    auto sealed = qv::crypto::aes256gcm_seal(key, nonce, msg, aad);
    ASSERT_TRUE(sealed);
    // GCM does not pad: six bytes of text become six bytes of ciphertext and the tag.
    EXPECT_EQ(sealed->size(), msg.size() + qv::crypto::GCM_TAG_LEN);

    // Leaving out the associated data must fail although key, nonce and ciphertext are right.
    EXPECT_FALSE(qv::crypto::aes256gcm_open(key, nonce, *sealed, {}));
    Bytes flipped = *sealed;
    flipped[0] ^= 1;
    EXPECT_FALSE(qv::crypto::aes256gcm_open(key, nonce, flipped, aad));
    EXPECT_FALSE(qv::crypto::aes256gcm_open(key, nonce, Bytes(sealed->begin(), sealed->end() - 1), aad));
    // Fifteen bytes cannot even hold the 16-byte tag, so the length has to be checked before the
    // tag is split off.
    EXPECT_FALSE(qv::crypto::aes256gcm_open(key, nonce, Bytes(15, 0), aad));
    EXPECT_EQ(qv::crypto::aes256gcm_open(Bytes(16, 7), nonce, *sealed, aad).error().message,
              "AES-256-GCM key must be 32 bytes, got 16");

    auto empty = qv::crypto::aes256gcm_seal(key, nonce, {}, {});
    ASSERT_TRUE(empty);
    // An empty message seals to the tag alone, and opening it must give an empty success, not an
    // error.
    EXPECT_EQ(empty->size(), 16u);
    EXPECT_EQ(*qv::crypto::aes256gcm_open(key, nonce, *empty, {}), Bytes {});
}

TEST(Crypto, X25519AgainstEveryVector)
{
    auto file = vectors("x25519_test.json");
    size_t zero_refused = 0;
    size_t n = each_case(file, [&](const qv::Json&, const qv::Json& t) {
        Bytes priv = hex(t["private"]), pub = hex(t["public"]), shared = hex(t["shared"]);
        auto got = qv::crypto::x25519_derive(priv, pub);
        // Tested before the result field, so such a case must be refused even where the vector
        // file calls it acceptable.
        if (shared == Bytes(32, 0)) {
            EXPECT_FALSE(got) << "an all-zero secret must be refused";
            ++zero_refused;
        } else if (t["result"] == "valid") {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, shared);
        } else if (got) {
            // "acceptable": refusing is allowed, a wrong answer is not.
            EXPECT_EQ(*got, shared);
        }
    });
    EXPECT_EQ(n, 518u);
    EXPECT_GT(zero_refused, 0u);
}

TEST(Crypto, X25519KeysAgreeAndLengthsAreChecked)
{
    auto a = qv::crypto::x25519_generate();
    auto b = qv::crypto::x25519_generate();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->private_key.size(), 32u);
    EXPECT_EQ(*qv::crypto::x25519_public_from_private(a->private_key), a->public_key);
    EXPECT_NE(a->public_key, b->public_key);
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret.
    auto ab = qv::crypto::x25519_derive(a->private_key, b->public_key);
    auto ba = qv::crypto::x25519_derive(b->private_key, a->public_key);
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(*ab, *ba);
    // Returns the public key belonging to the private one together with the secret, and must match
    // the two separate functions.
    auto agreed = qv::crypto::x25519_agree(a->private_key, b->public_key);
    ASSERT_TRUE(agreed);
    EXPECT_EQ(agreed->public_key, a->public_key);
    EXPECT_EQ(agreed->shared, *ab);

    EXPECT_EQ(qv::crypto::x25519_derive(a->private_key, Bytes(31, 9)).error().message,
              "X25519 public key must be 32 bytes, got 31");
    EXPECT_FALSE(qv::crypto::x25519_derive(Bytes(33, 9), b->public_key));
    EXPECT_FALSE(qv::crypto::x25519_public_from_private({}));
    // The RFC 7748 key pair.
    EXPECT_EQ(qv::crypto::hex_encode(*qv::crypto::x25519_public_from_private(
                  *qv::crypto::hex_decode("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"))),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(Crypto, HkdfAgainstEveryVector)
{
    auto file = vectors("hkdf_sha256_test.json");
    size_t n = each_case(file, [&](const qv::Json&, const qv::Json& t) {
        auto got = qv::crypto::hkdf_sha256(hex(t["ikm"]), hex(t["salt"]), hex(t["info"]), t["size"].get<size_t>());
        // The invalid cases must come back as errors; HKDF with SHA-256 can give at most 255
        // blocks of 32 bytes, 8160 in all.
        if (t["result"] == "valid") {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(qv::crypto::hex_encode(*got), t["okm"].get<std::string>());
        } else {
            EXPECT_FALSE(got);
        }
    });
    EXPECT_EQ(n, 86u);
    // A request for zero bytes is refused, not answered with an empty key.
    EXPECT_FALSE(qv::crypto::hkdf_sha256(Bytes(32, 1), {}, {}, 0));
}

TEST(Crypto, Ed25519AgainstEveryVector)
{
    auto file = vectors("ed25519_test.json");
    size_t n = each_case(file, [&](const qv::Json& group, const qv::Json& t) {
        auto got = qv::crypto::ed25519_verify(hex(group["publicKey"]["pk"]), hex(t["msg"]), hex(t["sig"]));
        // Two levels of answer: a signature that does not verify is a successful call with the
        // value false, while an error is kept for input such as the 31-byte key below.
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, t["result"] == "valid");
    });
    EXPECT_EQ(n, 151u);
    EXPECT_FALSE(qv::crypto::ed25519_verify(Bytes(31, 0), {}, Bytes(64, 0)));
}

TEST(Crypto, DigestHexRandomAndWipe)
{
    EXPECT_EQ(qv::crypto::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(qv::crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // Digits of either case are accepted; an odd number of digits and a character that is no digit
    // are refused.
    EXPECT_EQ(*qv::crypto::hex_decode("00fFa0"), (Bytes { 0x00, 0xff, 0xa0 }));
    EXPECT_FALSE(qv::crypto::hex_decode("abc"));
    EXPECT_FALSE(qv::crypto::hex_decode("zz"));

    auto r1 = qv::crypto::random_bytes(32), r2 = qv::crypto::random_bytes(32);
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(r1->size(), 32u);
    EXPECT_NE(*r1, *r2);
    EXPECT_EQ(qv::crypto::random_bytes(0)->size(), 0u);

    // Shrinking from 40 to 8 keeps the buffer, so 32 bytes of the old secret remain behind the
    // visible end. Wiping must clear the whole capacity, not just the size.
    Bytes secret(40, 0xAB);
    secret.resize(8);
    const uint8_t* data = secret.data();
    size_t cap = secret.capacity();
    qv::crypto::wipe(secret);
    EXPECT_TRUE(secret.empty());
    // An unchanged capacity shows that the buffer was kept and not swapped for a new one.
    EXPECT_EQ(secret.capacity(), cap);
    for (size_t i = 0; i < cap; ++i)
        ASSERT_EQ(data[i], 0) << i;
}

TEST(Crypto, UuidForms)
{
    auto id = qv::crypto::uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    // Position 14 holds the version digit. Position 19 holds the variant, whose top bits are 10,
    // which leaves 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_NE(id, qv::crypto::uuid_v4());

    // RFC 4122's own example namespace (DNS) and name.
    EXPECT_EQ(qv::crypto::uuid_v5("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    EXPECT_FALSE(qv::crypto::uuid_v5("not-a-uuid", "x"));
}
