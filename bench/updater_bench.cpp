// The updater's signature check of a 50 MB download (signed by the minisign program, the
// prehashed form), next to OpenSSL's bare BLAKE2b-512 of the same file and one Ed25519 check.
// Run: build/bin/qv_updater_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

#include <openssl/evp.h>

#include "core/base64.h"
#include "updater/minisign.h"
#include "support/temp_home.h"
#include "support/update_server.h"

namespace {

struct Fixture {
    qv::testing::TempDir dir;
    std::filesystem::path file = dir / "update.tar.gz";
    std::string signature;
    std::string public_key;
    Fixture()
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (int i = 0; i < 50; ++i) {
            for (size_t j = 0; j < block.size(); ++j)
                block[j] = static_cast<char>((j * 2654435761u + static_cast<size_t>(i)) >> 13);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        out.close();
        qv::testing::MinisignKey key(dir / "keys");
        signature = key.sign(file, "version:1.3.0");
        public_key = key.public_base64();
    }
    static Fixture& shared()
    {
        static Fixture f;
        return f;
    }
};

void BM_UpdaterVerify(benchmark::State& state)
{
    auto& f = Fixture::shared();
    for (auto _ : state) {
        auto key = qv::minisign::parse_public_key_base64(f.public_key).value();
        auto sig = qv::minisign::parse_signature(f.signature).value();
        auto ok = qv::minisign::verify_file(key, sig, f.file);
        if (!ok)
            state.SkipWithError(ok.error().message.c_str());
        benchmark::DoNotOptimize(ok);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 50 * (1 << 20));
}
BENCHMARK(BM_UpdaterVerify)->Unit(benchmark::kMillisecond);

// The floor: the file's BLAKE2b-512 read in 1 MiB blocks and one Ed25519 check of the digest.
void BM_BareBlake2bEd25519(benchmark::State& state)
{
    auto& f = Fixture::shared();
    auto key = qv::minisign::parse_public_key_base64(f.public_key).value();
    auto sig = qv::minisign::parse_signature(f.signature).value();
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size());
    std::vector<char> block(1 << 20);
    for (auto _ : state) {
        std::FILE* in = std::fopen(f.file.c_str(), "rb");
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_DigestInit_ex(md, EVP_blake2b512(), nullptr);
        size_t n;
        while ((n = std::fread(block.data(), 1, block.size(), in)) > 0)
            EVP_DigestUpdate(md, block.data(), n);
        std::fclose(in);
        unsigned char digest[64];
        unsigned len = 0;
        EVP_DigestFinal_ex(md, digest, &len);
        EVP_MD_CTX_free(md);
        EVP_MD_CTX* v = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(v, nullptr, nullptr, nullptr, pkey);
        int rc = EVP_DigestVerify(v, sig.signature.data(), sig.signature.size(), digest, len);
        EVP_MD_CTX_free(v);
        if (rc != 1)
            state.SkipWithError("bare check refused the signature");
        benchmark::DoNotOptimize(rc);
    }
    EVP_PKEY_free(pkey);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 50 * (1 << 20));
}
BENCHMARK(BM_BareBlake2bEd25519)->Unit(benchmark::kMillisecond);

} // namespace
