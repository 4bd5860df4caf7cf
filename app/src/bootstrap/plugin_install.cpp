/*
 * Copies a fixed list of plugin files from the resources into the gateway's extensions folder and
 * records their hashes in a marker file. Each install first compares the hashes of the source
 * files with that marker, and equal text ends the work before anything is written. Otherwise the
 * files are copied, the installed manifest is patched and the marker is written last. The hashes
 * come from the sources, so patching the installed copy does not cause another install.
 */
#include "bootstrap/plugin_install.h"

#include <sys/stat.h>

#include "core/atomic_file.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/resources.h"
#include "gateway_config/gateway_config.h"

namespace qv::bootstrap {
namespace {

constexpr const char* SHIPPED_FILES[] = {
    "didideza.plugin.json", "index.js", "package.json", "test_plugin.js", "test_ssrf.js", "ssrf.js", "quorvane-tools.exe",
    "quorvane-tools",
    // Run by quorvane-tools for the web fetch, found beside it.
    "quorvane-web-fetch.exe", "quorvane-web-fetch",
};

bool is_regular(const std::filesystem::path& p)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

// Gives the manifest a permissive configSchema when it has none; a manifest that is no object, or
// already has one, stays as it is.
Result<void> patch_manifest(const std::filesystem::path& manifest)
{
    auto text = TRY(fs::read_file(manifest));
    auto doc = parse_json(text);
    if (!doc)
        return std::unexpected(Error(fmt::format("parse manifest: {}", doc.error().message), "invalid_data"));
    if (!doc->is_object() || doc->contains("configSchema"))
        return {};
    (*doc)["configSchema"] = Json { { "type", "object" }, { "additionalProperties", true }, { "properties", Json::object() } };
    struct stat st {};
    // Only the permission bits are kept: 0100755 & 0777 gives 0755. A failed stat falls back to
    // 0644.
    mode_t mode = ::stat(manifest.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    return fs::write_file_atomic(manifest, dump_sorted(*doc), mode);
}

} // namespace

Result<std::string> plugin_manifest_text(const std::filesystem::path& source)
{
    std::string out;
    for (auto name : SHIPPED_FILES) {
        // A listed file absent from the source adds no line, so adding or removing one changes the
        // text just as an edit does.
        auto file = source / name;
        if (!is_regular(file))
            continue;
        auto bytes = TRY(fs::read_file(file));
        out += fmt::format("{} {}\n", name, crypto::sha256_hex(bytes));
    }
    return out;
}

Result<PluginInstall> install_vora_plugin_from(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(source, ec))
        return PluginInstall { CopyResult::SourceMissing, destination };
    auto manifest = TRY(plugin_manifest_text(source));
    auto marker = destination / PLUGIN_MARKER_NAME;
    // A marker that cannot be read is an error value here, which counts as changed and leads to a
    // fresh copy.
    auto recorded = fs::read_file(marker);
    if (std::filesystem::is_directory(destination, ec) && recorded && *recorded == manifest)
        return PluginInstall { CopyResult::Unchanged, destination };

    // The extensions folder sits in .quorvane, which holds the login token.
    auto state_dir = destination.parent_path().parent_path();
    if (!state_dir.empty())
        TRY(fs::ensure_dir(state_dir, fs::PRIVATE_DIR_MODE));
    TRY(fs::ensure_dir(destination, 0755));
    for (auto name : SHIPPED_FILES) {
        auto from = source / name;
        if (!is_regular(from))
            continue;
        auto bytes = TRY(fs::read_file(from));
        struct stat st {};
        mode_t mode = ::stat(from.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
        // Replaced by a rename, so a running quorvane-tools keeps its old file.
        if (auto copied = fs::write_file_atomic(destination / name, bytes, mode); !copied)
            return failf("copy {}: {}", from.string(), copied.error().message);
    }
    if (auto installed_manifest = destination / "didideza.plugin.json"; is_regular(installed_manifest))
        TRY(patch_manifest(installed_manifest));
    // Reached only after the copies and the patch succeeded; an earlier failure leaves the marker
    // as it was, so the next start tries again.
    TRY(fs::write_file_atomic(marker, manifest, fs::PRIVATE_FILE_MODE));
    return PluginInstall { CopyResult::Installed, destination };
}

Result<PluginInstall> install_vora_plugin()
{
    return install_vora_plugin_from(resources_dir() / "vora-plugin", gateway_config::didideza_extensions_dir() / "vora");
}

std::string install_line(const Result<PluginInstall>& outcome)
{
    if (!outcome)
        return fmt::format("[quorvane] vora plugin install error: {}", outcome.error().message);
    switch (outcome->result) {
    case CopyResult::Installed: return "[quorvane] vora plugin: installed fresh";
    case CopyResult::Unchanged: return "[quorvane] vora plugin: present (no change)";
    case CopyResult::SourceMissing: return "[quorvane] vora plugin: source missing in bundle (skipping)";
    }
    return {};
}

} // namespace qv::bootstrap
