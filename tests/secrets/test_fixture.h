#pragma once
// A temporary HOME with its data directory, the in-memory credential store and a headless
// shell, shared by the secrets tests.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/atomic_file.h"
#include "core/env.h"
#include "credential_store/memory_store.h"
#include "secrets/friendly.h"
#include "secrets/vault.h"
#include "shell/headless_shell.h"
#include "support/temp_home.h"

namespace qv::secrets::testing {

class VaultFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        env::unset("XDG_DATA_HOME");
        store = std::make_shared<credential_store::MemoryStore>();
        reopen_vault();
    }
    // A vault that has not read its key yet, as after a restart of the program.
    void reopen_vault()
    {
        vault_ptr = std::make_unique<Vault>([this] { return app.app_data_dir(); }, *store, "com.brenmoor.quorvane", system_clock());
    }
    std::filesystem::path data_dir() const { return home.path() / ".local/share/com.brenmoor.quorvane"; }
    std::filesystem::path vault_file() const { return data_dir() / "secrets.json"; }
    std::string vault_bytes() const { return *fs::read_file(vault_file()); }
    void write_raw(std::string_view bytes) const
    {
        std::filesystem::create_directories(data_dir());
        ASSERT_TRUE(fs::write_file_atomic(vault_file(), bytes, 0600));
    }
    static mode_t mode_of(const std::filesystem::path& p)
    {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 0777;
    }

    qv::testing::TempHome home;
    std::shared_ptr<credential_store::MemoryStore> store;
    shell::HeadlessShell app;
    std::unique_ptr<Vault> vault_ptr;
    secrets_friendly::EphemeralPool ephemerals;
    Vault& vault() { return *vault_ptr; }
};

} // namespace qv::secrets::testing
