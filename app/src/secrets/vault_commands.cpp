/*
 * Carries out the set, list and delete commands on a vault and answers with summaries that give a
 * value's length in place of the value. Commands that change something check their arguments, then
 * hold one vault cycle across read, change and write; the listing ones only read.
 */
#include "secrets/vault_commands.h"

#include "core/text.h"

namespace qv::secrets {

// The length counts characters, not bytes: a two-byte "é" adds one.
SecretSummary summarise(const SecretEntry& e)
{
    return SecretSummary { e.name, e.created_at, e.last_used_at, text::scalar_count(e.value) };
}

// "_KEY1" passes and "1KEY" fails on its first character. The empty test must come first because
// name[0] is read next.
Result<void> validate_secret_name(std::string_view name)
{
    if (name.empty())
        return fail("secret name cannot be empty");
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (!(upper(name[0]) || name[0] == '_'))
        return failf("secret name `{}` invalid: must start with uppercase letter or underscore", name);
    for (char c : name.substr(1))
        if (!(upper(c) || (c >= '0' && c <= '9') || c == '_'))
            return failf("secret name `{}` invalid: only A-Z, 0-9, underscore allowed", name);
    return {};
}

Result<SecretSummary> qv_secret_set(Vault& vault, const std::string& name, const std::string& value)
{
    TRY(validate_secret_name(name));
    if (value.empty())
        return fail("secret value cannot be empty");
    // Never used by name, but its lifetime holds the locks until the function returns, past the
    // write.
    auto cycle = TRY(vault.begin_cycle());
    auto entries = TRY(vault.read());
    auto stamp = vault.epoch_stamp();
    SecretEntry* found = nullptr;
    for (auto& e : entries)
        if (e.name == name) {
            found = &e;
            break;
        }
    if (found) {
        // Replacing a value restarts both dates, as for a new secret, while the entry keeps its
        // place and its kind.
        found->value = value;
        found->created_at = stamp;
        found->last_used_at.reset();
    } else {
        entries.push_back(SecretEntry { name, value, stamp, std::nullopt });
    }
    TRY(vault.write(entries));
    return SecretSummary { name, stamp, std::nullopt, text::scalar_count(value) };
}

Result<std::vector<SecretSummary>> qv_secret_list(Vault& vault)
{
    auto entries = TRY(vault.read());
    std::vector<SecretSummary> out;
    for (const auto& e : entries)
        out.push_back(summarise(e));
    return out;
}

Result<OrderedJson> qv_secret_list_reply(Vault& vault)
{
    auto entries = TRY(vault.read());
    OrderedJson out = OrderedJson::array();
    for (const auto& e : entries) {
        OrderedJson one(summarise(e));
        if (e.kind)
            one["kind"] = *e.kind;
        out.push_back(std::move(one));
    }
    return out;
}

Result<bool> qv_secret_delete(Vault& vault, const std::string& name)
{
    TRY(validate_secret_name(name));
    auto cycle = TRY(vault.begin_cycle());
    auto entries = TRY(vault.read());
    // Removes every entry of that name, should the file hold duplicates; with no match the vault
    // is not rewritten.
    auto removed = std::erase_if(entries, [&](const SecretEntry& e) { return e.name == name; });
    if (removed == 0)
        return failf("secret `{}` not found", name);
    TRY(vault.write(entries));
    return true;
}

// Built from the summaries, so the stored values never reach the dumped text.
Result<std::string> qv_secret_debug_dump(Vault& vault)
{
    auto list = TRY(qv_secret_list(vault));
    OrderedJson arr = OrderedJson::array();
    for (const auto& s : list)
        arr.push_back(OrderedJson(s));
    return arr.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

} // namespace qv::secrets
