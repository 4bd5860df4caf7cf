/*
 * Runs an HTTPS server on its own thread and prepares what it serves: program folders, tarballs,
 * minisign signatures and manifests. A test makes a release, packs and signs it, hands the bytes
 * to set_payload() and the text of manifest() to set_manifest(), then points the updater at url().
 * Handlers run on the server's threads, so the manifest, payload and request log are shared under
 * one mutex. Each request copies what it needs, so a later change affects later requests only.
 */
#include "support/update_server.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/json.h"
#include "core/process.h"

namespace qv::testing {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void spit(const fs::path& p, std::string_view text, fs::perms perms)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
}

// Failures are recorded without ending the test: a program that does not start gives "", one that
// exits with another code than 0 still gives its output.
std::string run_ok(std::vector<std::string> argv)
{
    proc::SpawnOptions o;
    o.program = argv.front();
    o.args.assign(argv.begin() + 1, argv.end());
    auto done = proc::run_capture(std::move(o));
    EXPECT_TRUE(done) << argv.front();
    if (!done)
        return "";
    EXPECT_EQ(done->status.code, std::optional<int>(0)) << argv.front() << ": " << done->stderr_text;
    return done->stdout_text;
}

MinisignKey::MinisignKey(const fs::path& dir) : pub(dir / "key.pub"), sec(dir / "key.sec")
{
    fs::create_directories(dir);
    // -W makes a key without a password, so signing never prompts; -f overwrites a pair already in
    // the folder.
    run_ok({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", sec.string()});
}

std::string MinisignKey::sign(const fs::path& file, const std::string& comment, bool legacy) const
{
    std::vector<std::string> argv = {"minisign", "-S", "-s", sec.string(), "-m", file.string(), "-t", comment};
    if (legacy)
        argv.push_back("-l");
    run_ok(argv);
    // minisign writes the signature beside the signed file; it is read and removed, so the folder
    // is left as it was.
    auto sig = slurp(file.string() + ".minisig");
    fs::remove(file.string() + ".minisig");
    return sig;
}

std::string MinisignKey::public_base64() const { return base64::encode(slurp(pub)); }

fs::path make_release(const fs::path& where, const std::string& version)
{
    auto dir = where / "quorvane";
    spit(dir / "quorvane", "#!/bin/sh\necho " + version + "\n", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    spit(dir / "resources" / "quorvane-gateway.mjs", "// " + version + "\n");
    return dir;
}

fs::path make_tarball(const fs::path& folder, const fs::path& out)
{
    // With -C at the parent, entries start at the folder's own name: /tmp/x/quorvane is packed as
    // quorvane/..., not under its full path.
    run_ok({"tar", "-czf", out.string(), "-C", folder.parent_path().string(), folder.filename().string()});
    return out;
}

UpdateServer::UpdateServer(const TestCa& ca) : m_server(ca.cert_file().c_str(), ca.key_file().c_str())
{
    m_server.set_tcp_nodelay(true);
    m_server.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
        // The lock covers only the copies, so a hanging answer does not block set_manifest() or
        // requests().
        std::string body, mode;
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back("/latest.json");
            body = m_manifest;
            mode = m_manifest_mode;
        }
        if (mode == "hang") {
            // At most 100 waits of 50 ms, about 5 s; m_stopping ends it early so the destructor
            // need not wait that long.
            for (int i = 0; i < 100 && !m_stopping; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            res.status = 503;
            return;
        }
        if (mode == "404") {
            res.status = 404;
            res.set_content("no such file", "text/plain");
            return;
        }
        res.set_content(body, "application/json");
    });
    m_server.Get("/quorvane.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
        std::string body;
        bool truncate;
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back("/quorvane.tar.gz");
            body = m_payload;
            truncate = m_truncate;
        }
        // The provider runs after this handler has returned, so it holds the body through a shared
        // pointer.
        auto shared = std::make_shared<std::string>(std::move(body));
        res.set_content_provider(shared->size(), "application/gzip", [shared, truncate](size_t offset, size_t length, httplib::DataSink& sink) {
            // The announced length stays whole. For a truncated 10-byte body, 5 bytes are sent,
            // then the false at offset 5 aborts the transfer.
            size_t stop = truncate ? shared->size() / 2 : shared->size();
            if (offset >= stop)
                return false;
            size_t n = std::min({length, stop - offset, size_t(16384)});
            sink.write(shared->data() + offset, n);
            return true;
        });
    });
    // Binding before the thread starts fixes the port that url() reads.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Waits for the listen loop, so a test can connect at once and the destructor's stop() finds a
    // running server.
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

UpdateServer::~UpdateServer()
{
    // Set before stop(), so a hanging handler can finish; the join must come before the members
    // the handlers use are destroyed.
    m_stopping = true;
    m_server.stop();
    m_thread.join();
}

std::string UpdateServer::url(const std::string& path) const { return "https://localhost:" + std::to_string(m_port) + path; }

void UpdateServer::set_manifest(std::string body, std::string mode)
{
    std::lock_guard lock(m_mutex);
    m_manifest = std::move(body);
    m_manifest_mode = std::move(mode);
}

void UpdateServer::set_payload(std::string body, bool truncate)
{
    std::lock_guard lock(m_mutex);
    m_payload = std::move(body);
    m_truncate = truncate;
}

std::string UpdateServer::manifest(const std::string& version, const std::string& target, const std::string& signature) const
{
    OrderedJson platform = {{"url", url("/quorvane.tar.gz")}};
    // The whole signature text is encoded, its comment lines included. An empty one leaves the key
    // out rather than giving an empty value.
    if (!signature.empty())
        platform["signature"] = base64::encode(signature);
    return OrderedJson {{"version", version},
                        {"notes", "Faster start-up."},
                        {"pub_date", "2026-12-01T00:00:00Z"},
                        {"platforms", {{target, platform}}}}
        .dump();
}

// Counts arrivals, whatever the answer: requests that hang, get 404 or are cut short are included.
size_t UpdateServer::requests(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count(m_seen.begin(), m_seen.end(), path));
}

} // namespace qv::testing
