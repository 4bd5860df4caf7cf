/*
 * Takes an update from a manifest on a server to a replaced program folder in separate steps that
 * the caller runs in order: check finds an offer, make_work_dir and download fetch and verify its
 * archive, install swaps it in, and remove_previous clears the old folder later. Settings and
 * Offer carry the data between the steps; nothing is kept in memory here. What lasts between runs
 * is the list file in each program folder, which decides what an update may replace or delete.
 * install does not check a signature itself, so it must be given the file that download returned.
 * Failures come back as messages fit to show to the user.
 */
#include "updater/updater.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell_config/shell_config.h"
#include "core/archive.h"
#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/beneath.h"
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
    // Keeps a port, as in host:8443, and cuts at the first slash, question mark or hash after the
    // scheme. Text without a scheme is returned whole, so a message still shows what was
    // configured.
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
    // A null value counts as missing, and a missing optional field gives an empty text. A value of
    // another type is refused even for an optional field. A required field may still be an empty
    // text here; read_manifest's version and https checks then reject it.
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
    if (!parse_version(offer.version))
        return failf("update manifest is malformed: version {} is not a semantic version", offer.version);
    // From here on the version has no prefix: "v1.3.0" is kept as "1.3.0", the form that pages are
    // shown and that download looks for in the trusted comment.
    if (offer.version.starts_with('v'))
        offer.version.erase(0, 1);
    offer.notes = TRY(text_field(*json, "notes", false));
    offer.date = TRY(text_field(*json, "pub_date", false));
    offer.current_version = settings.current_version;
    auto platforms = json->find("platforms");
    if (platforms == json->end() || !platforms->is_object())
        return fail("update manifest is malformed: \"platforms\" is missing");
    // The lookup is by exact key, so a manifest that lists only other platforms is an error and
    // not "no update".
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
        // A missing signature leaves the field empty and the offer stands, but one that cannot be
        // decoded fails the whole manifest.
        if (!decoded)
            return fail("update signature is not valid: the manifest's signature is not base64");
        offer.signature = std::move(*decoded);
    }
    if (!offer.url.starts_with("https://"))
        return failf("update download address must use https: {}", offer.url);
    return offer;
}

namespace {

// Returns 0 or the errno of the failure, and sets `out` only on success. mkdtemp rewrites the six
// X's in place, hence the writable copy. It creates the folder with mode 0700, which install
// widens to 0755 before the folder becomes the program's.
int mkdtemp_in(const fs::path& parent, const std::string& stem, fs::path& out)
{
    std::string tmpl = (parent / (stem + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
        return errno;
    out = tmpl;
    return 0;
}

// What a release owns in its folder: every path it was installed with, written beside them at
// install. An update replaces, and the clean-up after it removes, only these.
constexpr const char* OWNED_LIST = ".release-files";

using Paths = std::set<std::string>;

// Every path below `dir`, links not followed; nothing but the walk's failure stops it.
Result<Paths> paths_below(const fs::path& dir)
{
    Paths out;
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        auto rel = it->path().lexically_relative(dir).generic_string();
        // Only the list at the top is left out, since the whole relative path is compared; a file
        // of the same name in a subfolder is recorded like any other.
        if (rel != OWNED_LIST)
            out.insert(std::move(rel));
    }
    if (ec)
        return failf("cannot read {}: {}", dir.string(), ec.message());
    return out;
}

// Nothing means that there is no usable list, which differs from an empty one: without a list
// owned_paths falls back to the release's names, while an empty list means that the program owns
// nothing.
std::optional<Paths> read_owned(const fs::path& dir)
{
    auto file = qv::fs::open_regular_beneath(dir, OWNED_LIST);
    if (!file)
        return std::nullopt;
    auto body = read_all(file->get(), 16u << 20);
    if (!body)
        return std::nullopt;
    Paths out;
    // "bin", NUL, "lib", NUL gives "bin" from 0 to 3, then "lib" from 4 to 7, and ends at start 8.
    // A last name without its NUL is still read, and empty names are skipped.
    for (size_t start = 0; start < body->size();) {
        auto end = body->find('\0', start);
        if (end == std::string::npos)
            end = body->size();
        if (end > start)
            out.emplace(body->substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Names end with a NUL, the one byte no file name holds.
Result<void> write_owned(const fs::path& dir, const Paths& paths)
{
    std::string body;
    for (const auto& p : paths)
        body.append(p).push_back('\0');
    return qv::fs::write_file_atomic(dir / OWNED_LIST, body, 0644);
}

// The folder's own list; a folder installed by other means than this updater has none, and
// then what lies under the names the new release has is taken as the program's.
Result<Paths> owned_paths(const fs::path& dir, const Paths& present, const Paths& release)
{
    if (auto listed = read_owned(dir))
        return *listed;
    // `release` holds top-level names here, not full paths. With "lib" among them, an installed
    // "lib/old.so" counts as the program's even if the new release no longer has it, while
    // "notes.txt" beside it does not and will stop the update.
    Paths out;
    for (const auto& p : present)
        if (release.contains(p.substr(0, p.find('/'))))
            out.insert(p);
    return out;
}

// The topmost paths of `present` that the program does not own.
std::vector<std::string> strays(const Paths& present, const Paths& owned)
{
    std::vector<std::string> out;
    for (const auto& p : present) {
        if (owned.contains(p))
            continue;
        // The set is sorted, so a folder comes before what it holds: once "data" is reported,
        // "data/a" is left out. The added slash keeps "database" from being taken as lying under
        // "data".
        if (!out.empty() && p.starts_with(out.back() + "/"))
            continue;
        out.push_back(p);
    }
    return out;
}

std::unexpected<Error> refuse_strays(const fs::path& dir, const std::vector<std::string>& found)
{
    std::string names;
    // The message names three paths at most: five strays read as "a, b, c and 2 more".
    for (size_t i = 0; i < found.size() && i < 3; ++i)
        names += fmt::format("{}{}", i ? ", " : "", found[i]);
    if (found.size() > 3)
        names += fmt::format(" and {} more", found.size() - 3);
    return failf("cannot install the update: {} holds files that are not part of the program ({}); an update replaces the "
                 "whole folder, so move them elsewhere and update again",
                 dir.string(), names);
}

// Removes what the folder's list names, never through a link, then the folder once nothing
// else is left in it. A folder without a list is removed only when empty.
void remove_owned(const fs::path& dir)
{
    auto owned = read_owned(dir);
    if (!owned) {
        ::rmdir(dir.c_str()); // only when empty
        return;
    }
    // O_NOFOLLOW makes the open fail when a link stands in the folder's place. The removals below
    // start from this handle, so they stay in the folder opened here even if its path is renamed
    // meanwhile.
    Fd root(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root)
        return;
    // Deepest first: a folder's paths sort after it.
    for (auto it = owned->rbegin(); it != owned->rend(); ++it) {
        fs::path rel(*it);
        // The parent is opened anew for each path, with links refused on the way. If a listed
        // "lib" has since become a link to another place, "lib/a.so" is skipped and nothing is
        // deleted there.
        auto parent = qv::fs::open_beneath(root.get(), rel.parent_path().string(), O_PATH | O_DIRECTORY, qv::fs::Links::Refuse);
        if (!parent)
            continue;
        auto leaf = rel.filename().string();
        // The type is read without following a link, so a link is unlinked itself. A folder goes
        // by AT_REMOVEDIR, which fails while anything is left in it: a file the user put in "lib"
        // keeps both itself and "lib".
        struct stat st {};
        if (leaf.empty() || leaf == ".." || ::fstatat(parent->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        ::unlinkat(parent->get(), leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
    }
    ::unlinkat(root.get(), OWNED_LIST, 0);
    ::rmdir(dir.c_str());
}

bool exists_here(const fs::path& p)
{
    // The link itself is looked at, so a dangling link counts as present and is still in the way
    // of a rename.
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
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
    // If the program's own path cannot be found, install_dir stays empty; make_work_dir and
    // install then refuse, and remove_previous does nothing.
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
    // Both texts may carry a "v", so "v1.3.0" and "1.3.0" give 0. A pre-release orders before its
    // release: 1.3.0-rc.1 against 1.3.0 is negative.
    return semver::compare_precedence(TRY(parse_version(a)), TRY(parse_version(b)));
}

Result<std::optional<Offer>> check(const Settings& settings, std::chrono::milliseconds timeout)
{
    if (settings.endpoints.empty())
        return fail("no update endpoint is configured");
    std::optional<Error> last;
    // Endpoints are tried in order. A transport failure, a 404 or another unexpected status moves
    // on to the next, but the first to answer 204 or 200 decides: a malformed or older manifest
    // from it ends the check without asking the rest.
    for (const auto& url : settings.endpoints) {
        auto req = http::get(url);
        req.timeout = timeout;
        // Connecting may take the caller's timeout but no more than ten seconds: 15000 ms gives
        // 10000, 3000 ms stays 3000.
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
        // An equal version is no update, and neither is an older one, so a server that falls back
        // to an earlier manifest does not offer a downgrade. A running version that cannot be
        // parsed is an error here.
        if (TRY(compare_versions(offer.version, settings.current_version)) <= 0)
            return std::nullopt;
        return offer;
    }
    // `last` is set by now: the list is not empty, and each pass through the loop either returned
    // or stored an error. With several endpoints only the last one's failure is reported.
    return std::unexpected(*last);
}

Result<fs::path> make_work_dir(const Settings& settings)
{
    if (settings.install_dir.empty())
        return fail("cannot install the update: the installed program folder is not known");
    // For /opt/quorvane this makes a folder such as /opt/.quorvane.update-a1B2c3. The caller owns
    // it and has to remove it.
    auto parent = settings.install_dir.parent_path();
    fs::path dir;
    if (int err = mkdtemp_in(parent, "." + settings.install_dir.filename().string() + ".update-", dir); err != 0)
        return failf("cannot install the update: {} is not writable ({})", parent.string(), std::strerror(err));
    return dir;
}

Result<fs::path> download(const Settings& settings, const Offer& offer, const fs::path& dir, const Progress& progress,
                          const StopToken& stop)
{
    // The key, the signature's form and the stated version are checked before any request is made,
    // so an offer that could not be accepted costs no transfer.
    auto key = TRY(minisign::parse_public_key_base64(settings.public_key));
    if (offer.signature.empty())
        return fail("signature verification failed: the update is not signed");
    auto signature = minisign::parse_signature(offer.signature);
    if (!signature)
        return failf("update signature is not valid: {}", signature.error().message);
    // Ties the signed file to the offered number, so an older signed release listed under a newer
    // version is refused. The comment is only a claim at this point; verify_file at the end checks
    // the signature over it as well.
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
    // A large file on a slow line may rightly take long, so the limit is on silence and not on the
    // whole transfer.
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
        // Runs once, at the first chunk of a 200 answer. The length counts only if the whole
        // header value is read as a number; "1000x" leaves `expected` unset, so `started` gets 0
        // and the length check after the transfer is skipped.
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
        // Returning false ends the transfer, on a failed write such as a full disk as well as on a
        // stop request.
        return static_cast<bool>(out) && !stop.stop_requested();
    };
    auto resp = http::request(req);
    // Flushes what the stream still buffers; verify_file opens the file by its path and would
    // otherwise miss the end.
    out.close();
    if (!resp) {
        remove_file();
        // The stream's state tells a local write failure from a network one, so that a full disk
        // is not blamed on the server.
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
    // An empty 200 answer never reaches the chunk callback, so `started` is reported here to keep
    // it ahead of `finished`.
    if (!started && progress.started)
        progress.started(0);
    if (expected && received != *expected) {
        remove_file();
        return failf("update download was cut short: {} of {} bytes", received, *expected);
    }
    // Says only that all bytes have arrived. The signature is checked after it, so the download
    // can still fail once `finished` has been reported.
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
    // Everything up to the exchange works on the unpacked copy, apart from clearing the
    // ".previous" folder and writing the list into the installed one. A refusal before the
    // exchange therefore leaves the installed program's files as they were.
    const fs::path target = settings.install_dir;
    if (target.empty())
        return fail("cannot install the update: the installed program folder is not known");
    const fs::path parent = target.parent_path();
    // Both must be writable: the parent because folders are created and renamed in it, the program
    // folder because its list is written there.
    if (::access(parent.c_str(), W_OK) != 0 || ::access(target.c_str(), W_OK) != 0)
        return failf("cannot install the update: {} is not writable by this user", target.string());

    // Unpacked beside the installed folder, as a rename cannot cross file systems.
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
        // An archive holding only "quorvane-1.3.0/" makes that folder the root; one with several
        // entries at its top uses the unpack folder itself. The link status is read, so a single
        // link to a folder is not taken for the top folder.
        if (entries.size() == 1 && fs::is_directory(fs::symlink_status(entries[0], ec)))
            root = entries[0];
    }
    // The top folder becomes the whole program folder: its links must stay inside it.
    if (auto ok = archive::check_links_stay_inside(root); !ok) {
        drop(unpack);
        return failf("cannot install the update: {}", ok.error().message);
    }
    {
        std::error_code ec;
        auto program = root / settings.program_name;
        // Checked before the installed folder is touched. The program must be a regular file, not
        // a link, and this user must be able to run it.
        if (!fs::is_regular_file(fs::symlink_status(program, ec)) || ::access(program.c_str(), X_OK) != 0) {
            drop(unpack);
            return failf("cannot install the update: the archive holds no program {}", settings.program_name);
        }
    }
    ::chmod(root.c_str(), 0755);

    // The user's own files beside the program stay where they are: a folder holding any is
    // refused rather than moved aside, and so is a ".previous" folder that holds any.
    auto release = TRY(paths_below(root));
    // Reduces each path to its first part, "lib/a.so" to "lib", which is the form that owned_paths
    // compares.
    Paths release_top;
    for (const auto& p : release)
        release_top.insert(p.substr(0, p.find('/')));
    auto present = TRY(paths_below(target));
    auto owned = TRY(owned_paths(target, present, release_top));
    // The whole folder is swapped, so an unknown file in it would end up in ".previous" and out of
    // the user's sight.
    if (auto found = strays(present, owned); !found.empty()) {
        drop(unpack);
        return refuse_strays(target, found);
    }
    const fs::path previous = parent / (target.filename().string() + ".previous");
    // The folder kept by an earlier update goes first, as far as its list reaches. If it still
    // exists afterwards it holds something else, and renaming the old program onto it would fail.
    remove_owned(previous);
    if (exists_here(previous)) {
        drop(unpack);
        return failf("cannot install the update: {} is in the way and holds files that are not part of the program; move it "
                     "elsewhere and update again",
                     previous.string());
    }
    // `release` was collected before the list is written, so the list does not name itself;
    // remove_owned deletes it separately, after the listed paths.
    if (auto ok = write_owned(root, release); !ok) {
        drop(unpack);
        return failf("cannot install the update: {}", ok.error().message);
    }
    // The old folder keeps its list too, so that its clean-up removes nothing else.
    if (auto ok = write_owned(target, owned); !ok) {
        drop(unpack);
        return failf("cannot install the update: {}", ok.error().message);
    }
    // One exchange: the folder is always either the old or the new program, never a mixture.
    if (::renameat2(AT_FDCWD, root.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        // After the exchange the path in `root` holds the old program. If it cannot be renamed to
        // ".previous" it is removed by its list, and the install still succeeds because the new
        // program is already in place.
        if (::rename(root.c_str(), previous.c_str()) != 0)
            remove_owned(root);
    } else if (errno == EINVAL || errno == ENOSYS) {
        // File systems without the exchange: two renames, undone when the second fails.
        if (::rename(target.c_str(), previous.c_str()) != 0) {
            // errno is saved first, as the removal that follows may overwrite it before the
            // message is built.
            int err = errno;
            drop(unpack);
            return failf("cannot install the update: cannot move {} aside ({})", target.string(), std::strerror(err));
        }
        if (::rename(root.c_str(), target.c_str()) != 0) {
            // Saved before the rename back, so the message tells why the new folder could not be
            // moved in and not how the undo went.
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
    // If the archive had a top folder, the unpack folder around it is left over and now empty.
    // Otherwise the unpack folder was itself moved into place and there is nothing to remove.
    if (root != unpack)
        ::rmdir(unpack.c_str());
    return {};
}

void remove_previous(const fs::path& install_dir)
{
    // An empty path would otherwise become a plain ".previous" in the current directory.
    if (install_dir.empty())
        return;
    remove_owned(install_dir.parent_path() / (install_dir.filename().string() + ".previous"));
}

} // namespace qv::updater
