#pragma once
// A loopback HTTPS update server (the test CA's certificate) serving an update manifest and
// one download, with switches for the faults an update can meet, and key pairs and signatures
// of the `minisign` program, for the updater's tests.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/test_ca.h"

namespace qv::testing {

std::string slurp(const std::filesystem::path& p);
void spit(const std::filesystem::path& p, std::string_view text,
          std::filesystem::perms perms = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
// Runs a program to its end and expects success; its standard output.
std::string run_ok(std::vector<std::string> argv);

// A key pair of the `minisign` program, without a password.
struct MinisignKey {
    explicit MinisignKey(const std::filesystem::path& dir);
    // The signature file's text for `file`, with the trusted comment `comment`.
    std::string sign(const std::filesystem::path& file, const std::string& comment, bool legacy = false) const;
    std::string public_base64() const;
    std::filesystem::path pub, sec;
};

// A program folder of a version: a stand-in `quorvane` that prints its version.
std::filesystem::path make_release(const std::filesystem::path& where, const std::string& version);
std::filesystem::path make_tarball(const std::filesystem::path& folder, const std::filesystem::path& out);

class UpdateServer {
public:
    explicit UpdateServer(const TestCa& ca = TestCa::shared());
    ~UpdateServer();
    std::string url(const std::string& path) const;
    // "hang" never answers in time, "404" answers not found; otherwise `body` as JSON.
    void set_manifest(std::string body, std::string mode = "");
    // The download; `truncate` sends half of it under the whole length.
    void set_payload(std::string body, bool truncate = false);
    // The manifest of `version` for `target`, downloading /quorvane.tar.gz, signed with
    // `signature` (the signature file's text; empty: unsigned).
    std::string manifest(const std::string& version, const std::string& target, const std::string& signature) const;
    size_t requests(const std::string& path) const;

private:
    httplib::SSLServer m_server;
    mutable std::mutex m_mutex;
    std::string m_manifest, m_manifest_mode, m_payload;
    std::vector<std::string> m_seen;
    bool m_truncate = false;
    std::atomic<bool> m_stopping {false};
    int m_port = 0;
    std::thread m_thread;
};

} // namespace qv::testing
