#pragma once
// What command handlers and start-up services work with, handed to them explicitly by the
// composition root. Every member outlives the dispatcher.

namespace qv {
struct AppState;
class Clock;
namespace shell {
class Shell;
}
namespace secrets {
class Vault;
}
namespace secrets_friendly {
class EphemeralPool;
}
namespace credential_store {
class CredentialStore;
}
namespace cloud {
class Client;
}
}

namespace qv::dispatch {

struct Deps {
    shell::Shell& shell;
    AppState& state;
    secrets::Vault& vault;
    secrets_friendly::EphemeralPool& ephemerals;
    credential_store::CredentialStore& credentials;
    // Every wait of a handler goes through it.
    Clock& clock;
    // Every cloud request of a handler goes through it; it reads the token for each one.
    const cloud::Client& cloud;
};

} // namespace qv::dispatch
