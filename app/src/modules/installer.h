#pragma once
// Putting a module into the user's modules folder and taking it out again. Both install paths
// build the new copy in a private working folder, check it, and only then swap it in place of
// the previous install (which comes back if the swap fails), so a failure never leaves a
// half-installed module registered.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "modules/manifest.h"
#include "modules/registry.h"

namespace qv::modules::installer {

struct InstallResult {
    manifest::ModuleManifest manifest;
    std::string install_dir;
    std::vector<std::string> verified_files;
};
OrderedJson to_json(const InstallResult& result);

struct InstallSource {
    std::string id;
    std::string url;
};

// What a download and its archive may cost.
struct DownloadLimits {
    std::chrono::milliseconds connect_timeout { 30000 };
    // No byte for this long ends the download.
    std::chrono::seconds stall_timeout { 60 };
    uint64_t max_download_bytes = 256ull << 20;
    uint64_t max_unpacked_bytes = 512ull << 20;
    uint64_t max_entries = 20000;
    long max_redirects = 10;
};

// 1 to 64 of a-z, 0-9, "_", "-".
bool is_valid_module_id(std::string_view id);

// https, or http to this machine only (127.0.0.0/8, [::1], localhost); no user part.
Result<void> check_download_url(std::string_view url);
// The URL without its user part, query and fragment, for logs and messages.
std::string redact_url(std::string_view url);

Result<InstallResult> install_from_url(const std::filesystem::path& modules, registry::Registry& registry, const InstallSource& source,
                                       const DownloadLimits& limits = {});
Result<InstallResult> install_from_local_dir(const std::filesystem::path& modules, registry::Registry& registry,
                                             const std::filesystem::path& source);
Result<void> uninstall(const std::filesystem::path& modules, registry::Registry& registry, const std::string& id);

// Test fault switch: the next rename of a new copy into place fails with EIO (after the old
// install was moved aside), to prove the way back.
void fail_next_swap_for_tests(bool on = true);

// Start-up: what an install cut short left behind. A previous install moved aside whose new
// copy never arrived goes back under its name; other working folders and downloads go.
void recover_working_folders(const std::filesystem::path& modules);

std::filesystem::path resolve_manifest_dir(const std::filesystem::path& root);
// Regular files (permission bits without setuid, setgid and sticky) and folders; links,
// devices, sockets and pipes are skipped.
Result<void> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);
Result<std::vector<std::string>> verify_module_checksums(const std::filesystem::path& folder);

} // namespace qv::modules::installer
