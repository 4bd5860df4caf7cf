/*
 * Puts the kernel keyring before the Secret Service; the lookup takes the first token found, so
 * this order decides.
 */
#include "runner/credential_stores.h"

#include "credential_store/credential_store.h"
#include "runner/kernel_keyring.h"

namespace qv::agent::runner {

std::vector<StoreFactory> system_credential_stores()
{
    return { make_kernel_keyring_store, credential_store::make_secret_service_store };
}

} // namespace qv::agent::runner
