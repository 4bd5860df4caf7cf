/*
 * Installs modules into, and removes them from, a folder that holds one subfolder per module id. A
 * URL install downloads an archive and unpacks it into a working folder beside the installs; a
 * local install copies its source into such a folder. Both then check checksums and manifest
 * there, and under one lock rename the result into place and update the registry. Working names
 * carry a random suffix and a fixed marker, by which recover_working_folders later finds what an
 * interrupted run left behind.
 */
#include "modules/installer.h"

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/archive.h"
#include "core/beneath.h"
#include "core/crypto.h"
#include "core/http.h"
#include "core/log.h"
#include "core/text.h"
#include "core/url.h"
#include "core/utf8.h"
#include "modules/module_error.h"

namespace qv::modules::installer {
namespace {

namespace stdfs = std::filesystem;

// A path on Linux can hold any bytes, while messages and JSON need valid UTF-8. The result is for
// showing, not for opening files.
std::string display(const stdfs::path& p) { return to_valid_utf8(p.native()); }
std::string os_text(const std::error_code& ec) { return text::os_error(ec.value()); }

// Installs and uninstalls swap folders one at a time; downloads, unpacking and checks run
// outside it, so a slow server holds nothing that other commands wait for.
std::mutex& swap_lock()
{
    // Built on first use, which the language makes thread-safe. The mutex is not recursive, so
    // swap_in, which runs with it held, must not take it again.
    static std::mutex m;
    return m;
}

// Armed by fail_next_swap_for_tests and used up by the next swap_in; atomic because the two may
// run on different threads.
std::atomic<bool> g_fail_next_swap { false };

// No bound of its own: the archive's unpacked size bounds it.
constexpr size_t MAX_SUMS_BYTES = SIZE_MAX - 1;

Result<std::string> working_suffix()
{
    // A fresh random value per call keeps two installs of the same module from sharing a download
    // file or working folder.
    return crypto::uuid_v4();
}

void remove_quietly(const stdfs::path& p)
{
    // Best effort: a missing path is no error and other failures are dropped, so a cleanup cannot
    // hide the result being returned. A link is removed itself, not what it points to.
    std::error_code ec;
    stdfs::remove_all(p, ec);
}

bool is_loopback_address(const sockaddr* addr)
{
    if (addr->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(addr);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (addr->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

// Swaps a checked working folder in as <modules>/<id>: the old install is moved aside first
// and comes back when the new one cannot be renamed into place; the caller holds swap_lock().
Result<void> swap_in(const stdfs::path& modules, const std::string& id, const stdfs::path& stage, bool url_texts)
{
    // Stage, backup and target are all direct children of `modules`, so the renames need no
    // copying. The old install has to move first, because a folder cannot be renamed over one that
    // is not empty.
    auto target = modules / id;
    auto suffix = TRY(working_suffix());
    auto backup = modules / fmt::format("{}.old-{}", id, suffix);
    std::error_code ec;
    // Looks at the name itself, so a dangling link also counts as an old install and is moved
    // aside.
    bool had_old = stdfs::exists(stdfs::symlink_status(target, ec));
    if (had_old) {
        stdfs::rename(target, backup, ec);
        if (ec) {
            remove_quietly(stage);
            if (url_texts)
                return download_failed(fmt::format("backup existing install at {}: {}", display(target), os_text(ec)));
            return io_error(os_text(ec));
        }
    }
    // exchange disarms the flag as it reads it, so one swap fails and takes the same rollback path
    // as a real rename error.
    if (g_fail_next_swap.exchange(false))
        ec = std::error_code(EIO, std::generic_category());
    else
        stdfs::rename(stage, target, ec);
    if (ec) {
        std::error_code back;
        // If this rename fails too, the old install stays under its ".old-" name, where
        // recover_working_folders looks for it. The error reported is the first one, not this one.
        if (had_old)
            stdfs::rename(backup, target, back);
        remove_quietly(stage);
        if (url_texts)
            return download_failed(fmt::format("rename {} -> {}: {}", display(stage), display(target), os_text(ec)));
        return io_error(os_text(ec));
    }
    // The backup goes last, once the new folder is in place. A crash before this point leaves
    // either both folders or the backup alone, and recovery tells the two apart.
    if (had_old)
        remove_quietly(backup);
    return {};
}

Result<void> check_id(std::string_view id)
{
    // The id becomes a folder name under `modules`, so this has to pass before a path is built
    // from it.
    if (!is_valid_module_id(id))
        return manifest_invalid(fmt::format("unsafe module id: {}", id));
    return {};
}

Result<void> check_binary(const manifest::ModuleManifest& m)
{
    // Both install paths run this before the swap, so a manifest with a refused binary name does
    // not reach the install folder.
    if (!manifest::is_plain_file_name(m.binary.name))
        return manifest_invalid(fmt::format("unsafe binary name: {}", m.binary.name));
    return {};
}

// The folder's manifest is a regular file, found without leaving the folder.
bool holds_manifest(const stdfs::path& dir)
{
    // O_PATH needs no read permission on the file and does not block on a pipe; fstat still works
    // on such a descriptor.
    auto file = fs::open_beneath(dir, manifest::MANIFEST_FILE, O_PATH);
    struct stat st {};
    return file && ::fstat(file->get(), &st) == 0 && S_ISREG(st.st_mode);
}

// Lifts the contents of a single wrapper folder up into the extraction folder.
Result<void> flatten(const stdfs::path& stage, const stdfs::path& wrapper)
{
    // The wrapper is renamed first because it may hold an item with its own name. With
    // stage/demo/demo, moving the inner "demo" up would run into the wrapper; from
    // __flattened__/demo it can take the name stage/demo.
    auto sentinel = stage / "__flattened__";
    remove_quietly(sentinel);
    std::error_code ec;
    stdfs::rename(wrapper, sentinel, ec);
    if (ec)
        return download_failed(fmt::format("flatten wrapper {:?}: {}", display(wrapper.filename()), os_text(ec)));
    stdfs::directory_iterator it(sentinel, ec);
    if (ec)
        return download_failed(fmt::format("read flattened sentinel: {}", os_text(ec)));
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto to = stage / it->path().filename();
        std::error_code mv;
        stdfs::rename(it->path(), to, mv);
        if (mv)
            return download_failed(fmt::format("flatten move {:?} -> {:?}: {}", display(it->path()), display(to), os_text(mv)));
    }
    remove_quietly(sentinel);
    return {};
}

Result<void> download_to_file(const std::string& url, const stdfs::path& file, const DownloadLimits& limits)
{
    std::string current = url;
    // Redirects are followed here, one request per turn, so each new address passes the same URL
    // check as the first. With max_redirects at 2, hops 0 and 1 may redirect and a redirect on hop
    // 2 fails.
    for (long hop = 0;; ++hop) {
        auto shown = redact_url(current);
        if (auto ok = check_download_url(current); !ok)
            return download_failed(fmt::format("fetch {}: {}", shown, ok.error().message));
        // O_TRUNC empties the file on each hop, so the body of a redirect answer does not end up
        // in front of the archive.
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return io_error(text::os_error(errno));
        int write_error = 0;
        http::Request req = http::get(current);
        req.timeout = std::chrono::milliseconds(0);
        req.connect_timeout = limits.connect_timeout;
        req.read_timeout = limits.stall_timeout;
        req.max_body_bytes = limits.max_download_bytes;
        req.allowed_schemes = { "https", "http" };
        req.on_body_chunk = [fd, &write_error](const http::Response&, std::string_view data) {
            while (!data.empty()) {
                // write may take part of the data, so the rest is tried again. Returning false
                // stops the transfer, and write_error keeps the cause for the code after the
                // request.
                ssize_t n = ::write(fd, data.data(), data.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    write_error = n < 0 ? errno : EIO;
                    return false;
                }
                data.remove_prefix(static_cast<size_t>(n));
            }
            return true;
        };
        // Plain http is for this machine only: the address actually reached must say so too.
        if (auto u = url::parse(current); u && u->lower_scheme() == "http") {
            // The URL check saw a host name; this one sees the address that name resolved to,
            // which may be elsewhere.
            req.check_address = [](const sockaddr* addr, socklen_t) -> Result<void> {
                if (!is_loopback_address(addr))
                    return fail("plain http is only accepted for this machine");
                return {};
            };
        }
        auto resp = http::request(req);
        int closed = ::close(fd);
        // Looked at before the response, because a transfer stopped by the callback would
        // otherwise be reported as a network or size failure and not as the disk error it was.
        if (write_error)
            return io_error(text::os_error(write_error));
        if (!resp)
            return download_failed(fmt::format("fetch {}: {}", shown, resp.error().message));
        if (resp->truncated)
            return download_failed(fmt::format("read body from {}: the download is larger than {} bytes", shown, limits.max_download_bytes));
        if (closed != 0)
            return io_error(text::os_error(errno));
        // A 3xx answer without a redirect address falls through to the status check below and
        // fails there.
        if (resp->status >= 300 && resp->status < 400 && !resp->redirect_url.empty()) {
            if (hop >= limits.max_redirects)
                return download_failed(fmt::format("fetch {}: more than {} redirects", shown, limits.max_redirects));
            current = resp->redirect_url;
            continue;
        }
        if (resp->status < 200 || resp->status > 299) {
            auto status = resp->reason.empty() ? fmt::format("{}", resp->status) : fmt::format("{} {}", resp->status, resp->reason);
            return download_failed(fmt::format("HTTP {} from {}", status, shown));
        }
        return {};
    }
}

// Steps 8.3 on of the URL install: the unpacked folder becomes the install.
Result<InstallResult> install_unpacked(const stdfs::path& modules, registry::Registry& registry, const std::string& id,
                                       const stdfs::path& stage)
{
    // The manifest may sit in the stage itself or in its single wrapper folder. Everything up to
    // flatten works on that folder, so the names in SHA256SUMS are read relative to it and still
    // hold after its contents move up.
    auto module_dir = resolve_manifest_dir(stage);
    // A wrapper folder becomes the whole install: its links must stay inside it, not only
    // inside the extraction folder.
    if (auto ok = qv::archive::check_links_stay_inside(module_dir); !ok)
        return download_failed(fmt::format("extract tarball into {}: {}", display(stage), ok.error().message));
    auto verified = TRY(verify_module_checksums(module_dir));
    auto m = TRY(manifest::load_from_dir(module_dir));
    // The caller asked for one id, and that id names the target folder. A package for another
    // module must not land there.
    if (m.id != id)
        return manifest_invalid(fmt::format("manifest id mismatch: expected {}, got {}", id, m.id));
    TRY(check_binary(m));
    if (module_dir != stage)
        TRY(flatten(stage, module_dir));
    if (auto ok = manifest::assert_version_compatible_with_module(m); !ok)
        return version_incompatible(m.id, m.min_qv_version, ok.error().message);
    // Held until the function returns, so the folder swap and the registry entry change together
    // as seen by other installs and uninstalls.
    std::lock_guard lock(swap_lock());
    TRY(swap_in(modules, id, stage, true));
    auto target = modules / id;
    // The registry entry is built from a copy of m, which is still needed for the log line and the
    // result. The moves into the result come last.
    registry.register_module(registry::InstalledModule { m, target });
    log::console_line(fmt::format("[modules] installed {} v{} from bytes ({} files verified)", id, m.version, verified.size()));
    return InstallResult { std::move(m), display(target), std::move(verified) };
}

} // namespace

OrderedJson to_json(const InstallResult& r)
{
    OrderedJson j;
    j["manifest"] = manifest::to_json(r.manifest);
    j["install_dir"] = r.install_dir;
    j["verified_files"] = r.verified_files;
    return j;
}

bool is_valid_module_id(std::string_view id)
{
    // An id has 1 to 64 characters from a-z, 0-9, "_" and "-". With no slash or dot it stays one
    // path component, cannot be "..", and cannot equal a working name such as "demo.tmp-..." or
    // ".tmp".
    if (id.empty() || id.size() > 64)
        return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

Result<void> check_download_url(std::string_view text)
{
    // Run on the first URL before anything is created, and again on every redirect hop. https
    // passes for any host; http passes only when the host is a loopback one.
    auto u = url::parse(text);
    if (!u || u->host.empty())
        return fail("not an absolute URL");
    if (u->userinfo)
        return fail("URLs with a user part are not accepted");
    auto scheme = u->lower_scheme();
    if (scheme == "https")
        return {};
    if (scheme == "http" && url::is_loopback_host(u->lower_host()))
        return {};
    if (scheme == "http")
        return fail("plain http is only accepted for this machine; use https");
    return failf("URL scheme not allowed: {}", scheme);
}

std::string redact_url(std::string_view text)
{
    auto u = url::split(text);
    if (!u) {
        // Text that does not split as a URL is still cut at the first "?" or "#", so "x/a.tgz?k=1"
        // becomes "x/a.tgz". Without either character the whole text is kept.
        auto cut = text.find_first_of("?#");
        return std::string(text.substr(0, cut));
    }
    std::string out = fmt::format("{}://{}{}", u->scheme, u->authority, u->path);
    return out;
}

void fail_next_swap_for_tests(bool on) { g_fail_next_swap = on; }

void recover_working_folders(const stdfs::path& modules)
{
    // The lock covers swaps, not the working folders that running installs fill outside it. Those
    // would be deleted here, so call this while no install is under way.
    std::lock_guard lock(swap_lock());
    std::error_code ec;
    // The names are collected first, because the loop below renames and deletes entries, and a
    // directory iterator need not cope with that. A missing folder gives an empty list.
    std::vector<stdfs::path> entries;
    for (stdfs::directory_iterator it(modules, ec); !ec && it != stdfs::directory_iterator(); it.increment(ec))
        entries.push_back(it->path());
    for (const auto& path : entries) {
        auto name = path.filename().string();
        // In "demo.old-..." the marker is at 4, so the id is "demo". When modules/demo is missing,
        // the run stopped between the two renames and the backup is moved back; when it exists,
        // the swap was done and the backup is a leftover.
        if (auto old = name.find(".old-"); old != std::string::npos) {
            auto target = modules / name.substr(0, old);
            std::error_code st;
            if (is_valid_module_id(name.substr(0, old)) && !stdfs::exists(stdfs::symlink_status(target, st))) {
                stdfs::rename(path, target, st);
                if (!st) {
                    log::console_line(fmt::format("[modules] restored {} from an interrupted install", display(target)));
                    continue;
                }
            }
            remove_quietly(path);
        } else if (name.find(".tmp-") != std::string::npos || name == "__flattened__") {
            // An unfinished stage may be incomplete or unchecked, so it is dropped, not resumed.
            remove_quietly(path);
        }
    }
    // Clears leftover downloads but keeps the ".tmp" folder itself. If it does not exist, the
    // iterator starts at its end.
    for (stdfs::directory_iterator it(modules / ".tmp", ec); !ec && it != stdfs::directory_iterator(); it.increment(ec))
        remove_quietly(it->path());
}

stdfs::path resolve_manifest_dir(const stdfs::path& root)
{
    std::error_code ec;
    // A manifest at the top wins, whatever folders lie beside it.
    if (holds_manifest(root))
        return root;
    stdfs::directory_iterator it(root, ec);
    if (ec)
        return root;
    std::optional<stdfs::path> only;
    size_t folders = 0;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code t;
        // The type is read without following links, so a link to a folder is not taken for the
        // wrapper. Plain files beside the wrapper do not matter.
        if (it->symlink_status(t).type() == stdfs::file_type::directory && !t) {
            ++folders;
            only = it->path();
        }
    }
    // With two or more folders there is no telling which one is meant, so root is returned, as it
    // is when nothing matches. This function reports no error of its own.
    if (folders == 1 && holds_manifest(*only))
        return *only;
    return root;
}

Result<void> copy_dir_recursive(const stdfs::path& from, const stdfs::path& to)
{
    std::error_code ec;
    stdfs::create_directories(to, ec);
    if (ec)
        return io_error(os_text(ec));
    stdfs::directory_iterator it(from, ec);
    if (ec)
        return io_error(os_text(ec));
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return io_error(os_text(ec));
        // Looks at the entry itself: links, pipes, sockets and devices match neither branch below
        // and are left out of the copy.
        auto st = it->symlink_status(ec);
        if (ec)
            return io_error(os_text(ec));
        auto dest = to / it->path().filename();
        if (st.type() == stdfs::file_type::regular) {
            stdfs::copy_file(it->path(), dest, stdfs::copy_options::overwrite_existing, ec);
            if (ec)
                return io_error(os_text(ec));
            // The mask keeps the read, write and execute bits and drops setuid, setgid and sticky,
            // which a module must not bring along.
            stdfs::permissions(dest, st.permissions() & (stdfs::perms::owner_all | stdfs::perms::group_all | stdfs::perms::others_all), ec);
            if (ec)
                return io_error(os_text(ec));
        } else if (st.type() == stdfs::file_type::directory) {
            TRY(copy_dir_recursive(it->path(), dest));
        }
    }
    // A failed increment turns the iterator into the end value, so the loop just stops. Without
    // this check a half-read folder would pass as a full copy.
    if (ec)
        return io_error(os_text(ec));
    return {};
}

Result<std::vector<std::string>> verify_module_checksums(const stdfs::path& folder)
{
    auto sums = folder / "SHA256SUMS";
    // Every name is opened below the folder by the kernel: a link that leads out of the module
    // never has a file outside hashed (and its digest shown).
    Fd root(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::optional<std::string> body;
    if (root)
        if (auto file = fs::open_regular_beneath(root.get(), "SHA256SUMS"))
            if (auto text = read_all(file->get(), MAX_SUMS_BYTES))
                body = std::move(*text);
    // A missing, unreadable or non-UTF-8 list is no error: the result is empty and the install
    // goes on. Otherwise the result names the listed files, in the order of the list.
    if (!body || !utf8::is_valid(*body)) {
        log::console_line(fmt::format("[modules] no SHA256SUMS at {} — skipping verification", display(sums)));
        return std::vector<std::string> {};
    }
    std::vector<std::string> verified;
    size_t start = 0;
    while (start < body->size()) {
        auto nl = body->find('\n', start);
        // `line` and `expected` are views into `body`, so `body` must stay unchanged until the
        // loop ends. A last line without a newline is handled like the others.
        std::string_view line(body->data() + start, (nl == std::string::npos ? body->size() : nl) - start);
        start = nl == std::string::npos ? body->size() : nl + 1;
        line = text::trim_white_space(line);
        if (line.empty() || line.starts_with('#'))
            continue;
        // Split once at the first white-space character.
        size_t cut = 0;
        char32_t cp = 0;
        size_t next = 0;
        bool found = false;
        while (cut < line.size()) {
            // Positions are bytes, while a white-space character may take several. For "ab12
            // bin/tool", cut is 4 and next is 5; the trim below removes the second space and
            // leaves "bin/tool".
            size_t len = text::decode_utf8(line, cut, cp);
            if (len == 0)
                len = 1;
            else if (text::is_white_space(cp)) {
                next = cut + len;
                found = true;
                break;
            }
            cut += len;
        }
        if (!found)
            continue;
        auto expected = line.substr(0, cut);
        std::string name(text::trim_white_space(line.substr(next)));
        stdfs::path rel(name);
        // Components are compared whole, so "a..b" is accepted while "a/../b" is refused even
        // though it stays inside the folder.
        bool climbs = rel.is_absolute();
        for (const auto& part : rel)
            if (part == "..")
                climbs = true;
        if (climbs)
            return manifest_invalid(fmt::format("SHA256SUMS references missing file: {}", name));
        auto file = fs::open_regular_beneath(root.get(), name);
        if (!file) {
            int err = file.error().os_error;
            // These codes mean that the name is absent, runs through a non-folder, leads out of
            // the module or meets a link that is not followed. They count as a fault in the
            // package; other errors are reported as I/O failures.
            if (err == ENOENT || err == ENOTDIR || err == EXDEV || err == ELOOP)
                return manifest_invalid(fmt::format("SHA256SUMS references missing file: {}", name));
            return io_error(err ? text::os_error(err) : file.error().message);
        }
        crypto::Sha256 digest;
        // Reading in pieces keeps memory use fixed however large the file is.
        char buf[8192];
        for (;;) {
            ssize_t n = ::read(file->get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return io_error(text::os_error(errno));
            if (n == 0)
                break;
            digest.update(std::string_view(buf, static_cast<size_t>(n)));
        }
        auto actual = digest.hex_final();
        // Compared as text, so upper and lower case hex digits differ. The first mismatch ends the
        // check, so a returned list holds matching files only.
        if (actual != expected)
            return checksum_mismatch(name, expected, actual);
        verified.push_back(std::move(name));
    }
    return verified;
}

Result<InstallResult> install_from_url(const stdfs::path& modules, registry::Registry& registry, const InstallSource& source,
                                       const DownloadLimits& limits)
{
    const auto& id = source.id;
    // Comes before the id is used in the names of the download and working folder below.
    TRY(check_id(id));
    auto shown = redact_url(source.url);
    if (auto ok = check_download_url(source.url); !ok)
        return download_failed(fmt::format("fetch {}: {}", shown, ok.error().message));
    std::error_code ec;
    auto tmp = modules / ".tmp";
    stdfs::create_directories(tmp, ec);
    if (ec)
        return io_error(os_text(ec));
    auto archive = tmp / fmt::format("{}-{}.tar.gz", id, TRY(working_suffix()));
    log::console_line(fmt::format("[modules] install_from_url: downloading {} -> {}", shown, display(archive)));
    auto downloaded = download_to_file(source.url, archive, limits);
    if (!downloaded) {
        remove_quietly(archive);
        return std::unexpected(downloaded.error());
    }
    auto stage = modules / fmt::format("{}.tmp-{}", id, TRY(working_suffix()));
    // Wrapped in a lambda so that every early return inside it, TRY included, still reaches the
    // cleanup below. After a successful swap the stage has been renamed away and removing it does
    // nothing.
    auto result = [&]() -> Result<InstallResult> {
        std::error_code mk;
        stdfs::create_directories(stage, mk);
        if (mk)
            return download_failed(fmt::format("create extract dir {}: {}", display(stage), os_text(mk)));
        qv::archive::Limits unpack_limits {.max_total_bytes = limits.max_unpacked_bytes, .max_entries = limits.max_entries};
        if (auto ok = qv::archive::extract_safe(archive, stage, unpack_limits); !ok)
            return download_failed(fmt::format("extract tarball into {}: {}", display(stage), ok.error().message));
        return install_unpacked(modules, registry, id, stage);
    }();
    remove_quietly(stage);
    remove_quietly(archive);
    return result;
}

Result<InstallResult> install_from_local_dir(const stdfs::path& modules, registry::Registry& registry, const stdfs::path& source)
{
    std::error_code ec;
    if (!stdfs::is_directory(source, ec))
        return manifest_invalid(fmt::format("source dir does not exist: {}", display(source)));
    // A first look at the source gives the id for the stage name and turns away a bad manifest
    // before anything is copied.
    auto first = TRY(manifest::load_from_dir(source));
    TRY(check_id(first.id));
    TRY(check_binary(first));
    if (auto ok = manifest::assert_version_compatible_with_module(first); !ok)
        return version_incompatible(first.id, "current", ok.error().message);
    stdfs::create_directories(modules, ec);
    if (ec)
        return io_error(os_text(ec));
    auto stage = modules / fmt::format("{}.tmp-{}", first.id, TRY(working_suffix()));
    auto result = [&]() -> Result<InstallResult> {
        TRY(copy_dir_recursive(source, stage));
        // Checked on the copy, so the digests belong to the files that are about to be installed.
        auto verified = TRY(verify_module_checksums(stage));
        // What is installed is the copy: the source may have changed while it was copied.
        auto m = TRY(manifest::load_from_dir(stage));
        if (m.id != first.id)
            return manifest_invalid(fmt::format("manifest id mismatch: expected {}, got {}", first.id, m.id));
        TRY(check_binary(m));
        // Taken after the slow copying and hashing, and released when the lambda returns, before
        // the stage cleanup.
        std::lock_guard lock(swap_lock());
        TRY(swap_in(modules, m.id, stage, false));
        auto target = modules / m.id;
        registry.register_module(registry::InstalledModule { m, target });
        return InstallResult { std::move(m), display(target), std::move(verified) };
    }();
    remove_quietly(stage);
    return result;
}

Result<void> uninstall(const stdfs::path& modules, registry::Registry& registry, const std::string& id)
{
    TRY(check_id(id));
    // Taken before the existence check, so no install can swap the folder between that check and
    // the removal.
    std::lock_guard lock(swap_lock());
    auto target = modules / id;
    std::error_code ec;
    // Looks at the name itself, so an install that is a link, even a dangling one, can be removed;
    // remove_all then deletes the link and not its target.
    auto st = stdfs::symlink_status(target, ec);
    if (ec || !stdfs::exists(st))
        return not_installed(id);
    stdfs::remove_all(target, ec);
    if (ec)
        return io_error(os_text(ec));
    // Done last: if the removal fails, the module stays registered and the uninstall can be tried
    // again.
    registry.unregister(id);
    return {};
}

} // namespace qv::modules::installer
