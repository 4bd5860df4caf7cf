#include "updater/updater.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell_config/shell_config.h"
#include "core/archive.h"
#include "core/base64.h"
#include "core/env.h"
#include "core/http.h"
#include "core/json.h"
#include "core/process.h"
#include "core/semver.h"
#include "core/text.h"
#include "updater/minisign.h"

namespace qv::updater {

namespace fs = std::filesystem;

namespace {

// An offered or running version: a semantic version, "v" before it allowed.
Result<semver::Version> parse_version(std::string_view text)
{
    auto parsed = semver::parse(text.starts_with('v') ? text.substr(1) : text);
    if (!parsed)
        return failf("version {} is not a semantic version", text);
    return *parsed;
}

std::string host_of(const std::string& url)
{
    auto start = url.find("://");
    if (start == std::string::npos)
        return url;
    start += 3;
    auto end = url.find_first_of("/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Transport failures in words the update panel recognises.
Error network_error(const std::string& url, const Error& e)
{
    if (e.code == "timeout")
        return Error(fmt::format("network error: the update server {} timed out ({})", host_of(url), e.message), "network");
    return Error(fmt::format("network error: could not connect to the update server {}: {}", host_of(url), e.message), "network");
}

Result<std::string> text_field(const Json& obj, const char* key, bool required)
{
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) {
        if (required)
            return failf("update manifest is malformed: \"{}\" is missing", key);
        return std::string();
    }
    if (!it->is_string())
        return failf("update manifest is malformed: \"{}\" must be a text", key);
    return it->get<std::string>();
}

} // namespace

Result<Offer> read_manifest(const Settings& settings, std::string_view body)
{
    auto json = parse_json(body);
    if (!json)
        return failf("update manifest is malformed: {}", json.error().message);
    if (!json->is_object())
        return fail("update manifest is malformed: expected a JSON object");
    Offer offer;
    offer.version = TRY(text_field(*json, "version", true));
    if (offer.version.starts_with('v'))
        offer.version.erase(0, 1);
    if (!parse_version(offer.version))
        return failf("update manifest is malformed: version {} is not a semantic version", offer.version);
    offer.notes = TRY(text_field(*json, "notes", false));
    offer.date = TRY(text_field(*json, "pub_date", false));
    offer.current_version = settings.current_version;
    auto platforms = json->find("platforms");
    if (platforms == json->end() || !platforms->is_object())
        return fail("update manifest is malformed: \"platforms\" is missing");
    auto mine = platforms->find(settings.target);
    if (mine == platforms->end())
        return failf("the update has no build for this system's target {} (arch)", settings.target);
    if (!mine->is_object())
        return failf("update manifest is malformed: platform {} must be an object", settings.target);
    offer.url = TRY(text_field(*mine, "url", true));
    // The signature file's text, in base64 as the manifest carries it; an unsigned update is
    // offered here and refused before its download is used.
    auto signature = TRY(text_field(*mine, "signature", false));
    if (!text::is_blank(signature)) {
        auto decoded = base64::decode_to_string(text::trim_white_space(signature));
        if (!decoded)
            return fail("update signature is not valid: the manifest's signature is not base64");
        offer.signature = std::move(*decoded);
    }
    if (!offer.url.starts_with("https://"))
        return failf("update download address must use https: {}", offer.url);
    return offer;
}

namespace {

int mkdtemp_in(const fs::path& parent, const std::string& stem, fs::path& out)
{
    std::string tmpl = (parent / (stem + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
        return errno;
    out = tmpl;
    return 0;
}

} // namespace

Settings configured_settings()
{
    Settings s;
    s.endpoints = {std::string(shell_config::UPDATER_ENDPOINT)};
    s.public_key = std::string(shell_config::UPDATER_PUBLIC_KEY);
    s.require_signed_version = shell_config::UPDATER_REQUIRE_SIGNED_VERSION;
    s.current_version = std::string(shell_config::VERSION);
#if defined(__x86_64__)
    s.target = "linux-x86_64";
#elif defined(__aarch64__)
    s.target = "linux-aarch64";
#else
    s.target = "linux-unknown";
#endif
    if (auto exe = proc::current_exe())
        s.install_dir = exe->parent_path();
#ifdef QV_UPDATER_TEST_OVERRIDES
    if (auto v = env::get_nonblank("QV_UPDATER_ENDPOINT"))
        s.endpoints = {*v};
    if (auto v = env::get_nonblank("QV_UPDATER_PUBLIC_KEY"))
        s.public_key = *v;
    if (auto v = env::get_nonblank("QV_UPDATER_INSTALL_DIR"))
        s.install_dir = *v;
    if (auto v = env::get_nonblank("QV_UPDATER_TARGET"))
        s.target = *v;
#endif
    return s;
}

Result<int> compare_versions(std::string_view a, std::string_view b)
{
    return semver::compare_precedence(TRY(parse_version(a)), TRY(parse_version(b)));
}

Result<std::optional<Offer>> check(const Settings& settings, std::chrono::milliseconds timeout)
{
    if (settings.endpoints.empty())
        return fail("no update endpoint is configured");
    std::optional<Error> last;
    for (const auto& url : settings.endpoints) {
        auto req = http::get(url);
        req.timeout = timeout;
        req.connect_timeout = std::min(timeout, std::chrono::milliseconds(10000));
        req.max_body_bytes = settings.max_manifest_bytes;
        req.allowed_schemes = {"https"};
        req.follow_redirects = true;
        req.max_redirects = 5;
        req.headers.emplace_back("Accept", "application/json");
        auto resp = http::request(req);
        if (!resp) {
            last = resp.error().code == "scheme" ? Error(fmt::format("update endpoint must use https: {}", url)) : network_error(url, resp.error());
            continue;
        }
        if (resp->status == 204)
            return std::nullopt;
        if (resp->status == 404) {
            last = Error(fmt::format("update manifest not found: HTTP 404 from {}", host_of(url)));
            continue;
        }
        if (resp->status != 200) {
            last = Error(fmt::format("update server answered HTTP {}", resp->status));
            continue;
        }
        if (resp->truncated)
            return failf("update manifest is malformed: larger than {} bytes", settings.max_manifest_bytes);
        auto offer = TRY(read_manifest(settings, resp->body));
        if (TRY(compare_versions(offer.version, settings.current_version)) <= 0)
            return std::nullopt;
        return offer;
    }
    return std::unexpected(*last);
}

Result<fs::path> make_work_dir(const Settings& settings)
{
    if (settings.install_dir.empty())
        return fail("cannot install the update: the installed program folder is not known");
    auto parent = settings.install_dir.parent_path();
    fs::path dir;
    if (int err = mkdtemp_in(parent, "." + settings.install_dir.filename().string() + ".update-", dir); err != 0)
        return failf("cannot install the update: {} is not writable ({})", parent.string(), std::strerror(err));
    return dir;
}

Result<fs::path> download(const Settings& settings, const Offer& offer, const fs::path& dir, const Progress& progress,
                          const StopToken& stop)
{
    auto key = TRY(minisign::parse_public_key_base64(settings.public_key));
    if (offer.signature.empty())
        return fail("signature verification failed: the update is not signed");
    auto signature = minisign::parse_signature(offer.signature);
    if (!signature)
        return failf("update signature is not valid: {}", signature.error().message);
    if (settings.require_signed_version && !minisign::comment_states_version(signature->trusted_comment, offer.version))
        return failf("signature verification failed: the trusted comment does not state version {}", offer.version);

    fs::path file = dir / "update.download";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        return failf("cannot install the update: cannot write {}", file.string());
    auto remove_file = [&] {
        std::error_code ec;
        fs::remove(file, ec);
    };

    auto req = http::get(offer.url);
    req.timeout = std::chrono::milliseconds(0);
    req.connect_timeout = std::chrono::milliseconds(15000);
    req.read_timeout = settings.stall_timeout;
    req.allowed_schemes = {"https"};
    req.follow_redirects = true;
    req.max_redirects = 5;
    req.max_body_bytes = settings.max_download_bytes;
    bool started = false;
    std::optional<uint64_t> expected;
    uint64_t received = 0;
    req.on_body_chunk = [&](const http::Response& so_far, std::string_view chunk) {
        if (so_far.status != 200)
            return true; // an error page: kept out of the file, reported below
        if (!started) {
            started = true;
            if (auto len = so_far.header("content-length")) {
                char* end = nullptr;
                unsigned long long n = std::strtoull(len->c_str(), &end, 10);
                if (end && *end == '\0')
                    expected = n;
            }
            if (progress.started)
                progress.started(expected.value_or(0));
        }
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        received += chunk.size();
        if (progress.chunk)
            progress.chunk(chunk.size());
        return static_cast<bool>(out) && !stop.stop_requested();
    };
    auto resp = http::request(req);
    out.close();
    if (!resp) {
        remove_file();
        if (resp.error().code == "io" && !out)
            return failf("cannot install the update: cannot write {}", file.string());
        if (received > 0 && resp.error().code != "timeout")
            return failf("update download was cut short after {} bytes: {}", received, resp.error().message);
        return std::unexpected(network_error(offer.url, resp.error()));
    }
    if (resp->status == 404) {
        remove_file();
        return fail("update download not found: HTTP 404");
    }
    if (resp->status != 200) {
        remove_file();
        return failf("update download failed: HTTP {}", resp->status);
    }
    if (resp->truncated) {
        remove_file();
        return failf("update download is larger than {} bytes", settings.max_download_bytes);
    }
    if (!started && progress.started)
        progress.started(0);
    if (expected && received != *expected) {
        remove_file();
        return failf("update download was cut short: {} of {} bytes", received, *expected);
    }
    if (progress.finished)
        progress.finished();
    if (auto ok = minisign::verify_file(key, *signature, file); !ok) {
        remove_file();
        return std::unexpected(ok.error());
    }
    return file;
}

Result<void> install(const Settings& settings, const fs::path& checked_archive)
{
    const fs::path target = settings.install_dir;
    if (target.empty())
        return fail("cannot install the update: the installed program folder is not known");
    const fs::path parent = target.parent_path();
    if (::access(parent.c_str(), W_OK) != 0 || ::access(target.c_str(), W_OK) != 0)
        return failf("cannot install the update: {} is not writable by this user", target.string());

    fs::path unpack;
    if (int err = mkdtemp_in(parent, "." + target.filename().string() + ".new-", unpack); err != 0)
        return failf("cannot install the update: {} is not writable ({})", parent.string(), std::strerror(err));
    auto drop = [](const fs::path& p) {
        std::error_code ec;
        fs::remove_all(p, ec);
    };
    // The program folder is written by its owner only.
    if (auto ok = archive::extract_safe(checked_archive, unpack, {.mode_mask = 0755}); !ok) {
        drop(unpack);
        return failf("cannot install the update: {}", ok.error().message);
    }
    // An archive of one top folder holds the program folder inside it.
    fs::path root = unpack;
    {
        std::error_code ec;
        std::vector<fs::path> entries;
        for (const auto& e : fs::directory_iterator(unpack, ec))
            entries.push_back(e.path());
        if (entries.size() == 1 && fs::is_directory(fs::symlink_status(entries[0], ec)))
            root = entries[0];
    }
    {
        std::error_code ec;
        auto program = root / settings.program_name;
        if (!fs::is_regular_file(fs::symlink_status(program, ec)) || ::access(program.c_str(), X_OK) != 0) {
            drop(unpack);
            return failf("cannot install the update: the archive holds no program {}", settings.program_name);
        }
    }
    ::chmod(root.c_str(), 0755);

    const fs::path previous = parent / (target.filename().string() + ".previous");
    drop(previous);
    // One exchange: the folder is always either the old or the new program, never a mixture.
    if (::renameat2(AT_FDCWD, root.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        if (::rename(root.c_str(), previous.c_str()) != 0)
            drop(root);
    } else if (errno == EINVAL || errno == ENOSYS) {
        // File systems without the exchange: two renames, undone when the second fails.
        if (::rename(target.c_str(), previous.c_str()) != 0) {
            int err = errno;
            drop(unpack);
            return failf("cannot install the update: cannot move {} aside ({})", target.string(), std::strerror(err));
        }
        if (::rename(root.c_str(), target.c_str()) != 0) {
            int err = errno;
            ::rename(previous.c_str(), target.c_str());
            drop(unpack);
            return failf("cannot install the update: cannot put the new folder in place ({})", std::strerror(err));
        }
    } else {
        int err = errno;
        drop(unpack);
        return failf("cannot install the update: cannot replace {} ({})", target.string(), std::strerror(err));
    }
    if (root != unpack)
        drop(unpack);
    return {};
}

void remove_previous(const fs::path& install_dir)
{
    if (install_dir.empty())
        return;
    std::error_code ec;
    fs::remove_all(install_dir.parent_path() / (install_dir.filename().string() + ".previous"), ec);
}

} // namespace qv::updater
