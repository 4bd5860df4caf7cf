// Pairing handshakes: one POST /pair/initiate through the real server on loopback (with an
// in-process cloud that answers at once), the handshake function alone, and OpenSSL's bare
// X25519 + HKDF-SHA256 + AES-256-GCM of the same sizes. One client, sequential: per core.
// Run: build/bin/qv_pairing_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "core/base64.h"
#include "core/crypto.h"
#include "pairing/handshake.h"
#include "pairing/pairing_commands.h"
#include "pairing/pairing_server.h"
#include "../tests/pairing/server_fixture.h"

namespace {

using namespace qv;
using namespace qv::pairing;

// The cloud as a function call: echoes the device id.
class InstantCloud final : public VoraHttp {
public:
    Result<Json> put_desktop(const std::string&, const Json&) override { return Json::object(); }
    Result<void> delete_desktop(const std::string&) override { return {}; }
    // The answer takes its id from the request, so the body passed in must hold device_id.
    Result<Json> post_paired_device(const std::string&, const Json& r) override { return Json { { "device_id", r["device_id"] } }; }
    Result<std::vector<Json>> get_paired_devices(const std::string&) override { return std::vector<Json> {}; }
    Result<void> delete_paired_device(const std::string&, const std::string&) override { return {}; }
    Result<void> put_heartbeat(const std::string&, const OrderedJson&) override { return {}; }
    Result<Json> post_drop_folder(const std::string&, const Json&) override { return Json::object(); }
};

// Each iteration makes a fresh ephemeral key, agrees on a secret with the fixed peer key, derives
// an AES key from it and encrypts 32 bytes. The peer key, the payload and the salt are made once,
// outside the timing.
void BM_BareOpenSSL(benchmark::State& state)
{
    auto phone = crypto::x25519_generate().value();
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, phone.public_key.data(), 32);
    // `out` holds 32 bytes of ciphertext followed by the 16-byte GCM tag, 48 in all.
    unsigned char secret[32], salt[16], nonce[12], out[48], shared[32], key[32];
    RAND_bytes(secret, 32);
    RAND_bytes(salt, 16);
    // The label has 16 characters, and the HKDF call below passes 16, which leaves out the
    // terminating null. A label of another length needs that number changed too.
    const char info[] = "quorvane-pair-v1";
    for (auto _ : state) {
        EVP_PKEY* eph = nullptr;
        EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
        EVP_PKEY_keygen_init(kctx);
        EVP_PKEY_keygen(kctx, &eph);
        EVP_PKEY_CTX_free(kctx);
        unsigned char eph_pub[32];
        size_t pub_len = 32;
        EVP_PKEY_get_raw_public_key(eph, eph_pub, &pub_len);
        EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(eph, nullptr);
        // The length goes in as the buffer's capacity and comes back as the bytes written, so it
        // is set again in every iteration.
        size_t shared_len = 32;
        EVP_PKEY_derive_init(dctx);
        EVP_PKEY_derive_set_peer(dctx, peer);
        EVP_PKEY_derive(dctx, shared, &shared_len);
        EVP_PKEY_CTX_free(dctx);
        EVP_PKEY_free(eph);
        EVP_PKEY_CTX* hctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
        size_t key_len = 32;
        // The digest, salt, key and info can be set only after derive_init, and derive needs them
        // in place.
        EVP_PKEY_derive_init(hctx);
        EVP_PKEY_CTX_set_hkdf_md(hctx, EVP_sha256());
        EVP_PKEY_CTX_set1_hkdf_salt(hctx, salt, 16);
        EVP_PKEY_CTX_set1_hkdf_key(hctx, shared, 32);
        EVP_PKEY_CTX_add1_hkdf_info(hctx, reinterpret_cast<const unsigned char*>(info), 16);
        EVP_PKEY_derive(hctx, key, &key_len);
        EVP_PKEY_CTX_free(hctx);
        // GCM must not see the same nonce twice under one key. Twelve bytes is its default nonce
        // length, so no call to set the length is needed.
        RAND_bytes(nonce, 12);
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        int len = 0;
        EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key, nonce);
        EVP_EncryptUpdate(c, out, &len, secret, 32);
        // GCM adds no padding: Update writes 32 bytes and sets len to 32, and Final writes none at
        // out + 32. The tag can be read only after Final, and it goes to that same offset.
        EVP_EncryptFinal_ex(c, out + len, &len);
        EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out + 32);
        EVP_CIPHER_CTX_free(c);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(eph_pub);
    }
    EVP_PKEY_free(peer);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareOpenSSL);

// The phone key, session id and secret are made once and reused; pairing_capabilities() is called
// inside the loop, so its cost is part of the figure.
void BM_HandshakeFunction(benchmark::State& state)
{
    auto phone = crypto::x25519_generate().value();
    auto secret = crypto::random_bytes(32).value();
    std::array<uint8_t, 16> sid {};
    for (auto _ : state)
        benchmark::DoNotOptimize(desktop_issue_handshake(phone.public_key, sid, secret, pairing_capabilities(), SESSION_TTL_SECS, 1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandshakeFunction);

void BM_ServerLoopback(benchmark::State& state)
{
    auto cmds = std::make_shared<PairingCommands>(std::make_shared<InstantCloud>(), system_clock(),
                                                  std::make_shared<PairingState>(SIZE_MAX));
    cmds->set_instance_id("01234567-89ab-4def-8123-456789abcdef");
    // The window has to stay open for the whole run, as a refused request would make the benchmark
    // report an error.
    cmds->window.keep_open(std::chrono::hours(1), false);
    ServerOptions opt;
    // All requests come from one loopback peer, so a per-peer cap would count them together and
    // could refuse the later ones.
    opt.initiate_per_peer_per_minute = 0;
    // Port 0 in the bind address lets the system pick a free port; the loop asks the server which
    // one it got.
    auto server = start_server(0, cmds, BindAddress { "127.0.0.1", 0 }, opt).value();
    auto key = base64::encode(crypto::x25519_generate().value().public_key);
    // The first literal ends just inside the opening quote of the key's value, and the last one
    // closes the string and the object. Base64 text needs no JSON escaping.
    auto request = testing::post("/pair/initiate", R"({"device_name":"bench","phone_pubkey_b64":")" + key + "\"}");
    // Successes are counted in the loop and compared once at the end: 999 answers with status 200
    // in 1,000 iterations mark the run as failed.
    benchmark::IterationCount ok = 0;
    for (auto _ : state)
        ok += testing::exchange(server->bound_port(), request).status == 200 ? 1 : 0;
    // Stopped before the check, so the server ends whether or not the handshakes succeeded.
    stop_server(*server);
    if (ok != state.iterations())
        state.SkipWithError("a handshake failed");
    state.SetItemsProcessed(state.iterations());
}
// The server answers while this thread waits in the exchange, so only wall time covers the whole
// handshake.
BENCHMARK(BM_ServerLoopback)->UseRealTime();

} // namespace
