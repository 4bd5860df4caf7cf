/*
 * Builds a P-256 CA and a server certificate in memory and writes three PEM files into the
 * object's temporary folder. The constructor drives it: make_key() comes before make_cert(), and
 * the CA must exist before the server certificate, which takes its issuer name and signature from
 * it. The CA's private key is never written, so nothing more can be signed once the constructor
 * ends.
 */
#include "support/test_ca.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qv::testing {

namespace {

template<typename T, void (*F)(T*)> struct Deleter {
    void operator()(T* p) const { F(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// Takes the oldest entry of this thread's OpenSSL error queue for the text. It never returns, so
// callers use their pointers right after the check.
[[noreturn]] void die(const char* what)
{
    char buf[256] = {};
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    throw std::runtime_error(std::string("test CA: ") + what + ": " + buf);
}

PkeyPtr make_key()
{
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key)
        die("key generation");
    return key;
}

// The context carries both certificates because some values are computed: "hash" comes from the
// subject's key, "keyid" from the issuer's identifier.
void add_ext(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        die("extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509Ptr make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool is_ca)
{
    X509Ptr cert(X509_new());
    if (!cert)
        die("X509_new");
    // The field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        die("serial");
    // A clear top bit keeps the serial within 16 bytes in DER, with no leading zero byte added.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Starts an hour in the past, so a slightly slow clock still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(
        name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quorvane tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(
        name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // Without an issuer the certificate is its own signer, which makes the CA self-signed.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (is_ca) {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        // The server certificate's "keyid:always" copies this identifier; without it that
        // extension could not be built.
        add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers every field set above.
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0)
        die("sign");
    return cert;
}

void write_pem(const std::filesystem::path& path, auto&& writer)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        throw std::runtime_error("test CA: cannot write " + path.string());
    bool ok = writer(f) == 1;
    // The close is checked too, since buffered text may fail to reach the disk only then.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok)
        die(path.c_str());
}

} // namespace

TestCa::TestCa()
    : m_dir("qv-test-ca")
{
    PkeyPtr ca_key = make_key();
    X509Ptr ca = make_cert(ca_key.get(), "Quorvane test CA", nullptr, ca_key.get(), true);
    PkeyPtr server_key = make_key();
    X509Ptr server = make_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), false);

    write_pem(ca_file(), [&](FILE* f) { return PEM_write_X509(f, ca.get()); });
    write_pem(cert_file(), [&](FILE* f) { return PEM_write_X509(f, server.get()); });
    write_pem(key_file(),
        [&](FILE* f) { return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

const TestCa& TestCa::shared()
{
    // Built once, even when threads race for it; its folder goes at normal program exit.
    static const TestCa ca;
    return ca;
}

} // namespace qv::testing
