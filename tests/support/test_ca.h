#pragma once
// A throw-away certificate authority for TLS on loopback: a CA certificate and a server
// certificate for "localhost" and 127.0.0.1 signed by it, written as PEM files into a
// temporary folder that goes away with the object. Each instance is a fresh, unrelated CA.

#include <filesystem>
#include <string>

#include "support/temp_home.h"

namespace qv::testing {

class TestCa {
public:
    // Throws std::runtime_error when OpenSSL cannot build the certificates.
    TestCa();

    const std::filesystem::path& dir() const { return m_dir.path(); }
    // PEM of the CA certificate: what a client trusts.
    std::filesystem::path ca_file() const { return m_dir / "ca.pem"; }
    // PEM of the server certificate and its private key: what a server presents.
    std::filesystem::path cert_file() const { return m_dir / "server.pem"; }
    std::filesystem::path key_file() const { return m_dir / "server.key"; }

    // One CA for the whole test program, made on first use.
    static const TestCa& shared();

private:
    TempDir m_dir;
};

} // namespace qv::testing
