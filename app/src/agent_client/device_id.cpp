#include "agent_client/device_id.h"

#include <array>
#include <atomic>
#include <cstdint>

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "shell_config/data_folders.h"
#include "core/env.h"
#include "core/text.h"
#include "core/utf8.h"

namespace qv::agent_client {
namespace {

std::atomic<bool> g_fail_hashing { false };

} // namespace

void fail_hashing_for_tests(bool on) { g_fail_hashing.store(on); }

Result<uint64_t> siphash13_zero_key(std::string_view bytes)
{
    if (g_fail_hashing.load())
        return fail("device id: SipHash-1-3 is not available from the crypto library", "crypto");
    std::array<unsigned char, 16> key {};
    std::array<unsigned char, 8> out {};
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    size_t size = out.size();
    unsigned c_rounds = 1;
    unsigned d_rounds = 3;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    size_t written = 0;
    bool ok = ctx && EVP_MAC_init(ctx, key.data(), key.size(), params) == 1
        && EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1
        && EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1 && written == out.size();
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    if (!ok)
        return fail("device id: SipHash-1-3 is not available from the crypto library", "crypto");
    uint64_t v = 0;
    for (size_t i = 0; i < out.size(); ++i)
        v |= uint64_t(out[i]) << (8 * i);
    return v;
}

Result<std::string> hashed_device_id(const std::optional<std::string>& hostname, const std::optional<std::string>& user,
                                     const std::filesystem::path& data_dir)
{
    std::string fed;
    auto feed = [&](std::string_view s) {
        fed += s;
        fed.push_back(static_cast<char>(0xFF));
    };
    if (hostname)
        feed(*hostname);
    if (user)
        feed(*user);
    feed(data_dir.string());
    return fmt::format("qv-{:016x}", TRY(siphash13_zero_key(fed)));
}

Result<std::string> device_id()
{
    if (auto v = env::get("QV_DEVICE_ID"); v && utf8::is_valid(*v)) {
        auto trimmed = text::trim_white_space(*v);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    auto valid = [](std::optional<std::string> v) -> std::optional<std::string> {
        if (v && utf8::is_valid(*v))
            return v;
        return std::nullopt;
    };
    auto host = valid(env::get("HOSTNAME"));
    auto user = valid(env::get("USER"));
    if (!user)
        user = valid(env::get("USERNAME"));
    return hashed_device_id(host, user, shell_config::data_folder("tasks"));
}

} // namespace qv::agent_client
