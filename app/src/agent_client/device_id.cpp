#include "agent_client/device_id.h"

#include <atomic>
#include <cstdint>

#include <fmt/format.h>

#include "core/crypto.h"
#include "core/env.h"
#include "core/text.h"
#include "core/utf8.h"
#include "shell_config/data_folders.h"

namespace qv::agent_client {
namespace {

std::atomic<bool> g_fail_hashing { false };

} // namespace

void fail_hashing_for_tests(bool on) { g_fail_hashing.store(on); }

Result<uint64_t> siphash13_zero_key(std::string_view bytes)
{
    if (g_fail_hashing.load())
        return fail("device id: SipHash-1-3 is not available from the crypto library", "crypto");
    auto v = crypto::siphash13_zero_key(bytes);
    if (!v)
        return fail("device id: SipHash-1-3 is not available from the crypto library", "crypto");
    return *v;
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
