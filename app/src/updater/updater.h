#pragma once
// The updater: finds the offered version in the update manifest, downloads it and checks its
// Minisign signature against the configured key, and puts the new program folder in the place
// of the installed one in one exchange. Nothing is unpacked or run before its signature has
// been checked. Pages reach it through the shell's updater operations (add_operations); in the
// program it is a feature (UpdaterFeature).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/background_task.h"
#include "core/error.h"
#include "dispatch/feature.h"

namespace qv::shell {
class Shell;
}

namespace qv::updater {

struct Settings {
    std::vector<std::string> endpoints;
    // The public key file's text in base64, as the shell configuration holds it.
    std::string public_key;
    // Refuse a signature whose trusted comment does not state the offered version.
    bool require_signed_version = true;
    std::string current_version;
    // The manifest's platform key of this build ("linux-x86_64").
    std::string target;
    // The installed program folder and the program in it that must be there after an update.
    std::filesystem::path install_dir;
    std::string program_name = "quorvane";
    size_t max_manifest_bytes = 1u << 20;
    size_t max_download_bytes = size_t(1) << 30;
    // A download that receives nothing for this long fails.
    std::chrono::seconds stall_timeout {30};
};

// The shell configuration's settings for this program; test builds take the endpoint, key,
// install folder and target from QV_UPDATER_ENDPOINT, QV_UPDATER_PUBLIC_KEY,
// QV_UPDATER_INSTALL_DIR and QV_UPDATER_TARGET when they are set.
Settings configured_settings();

struct Offer {
    std::string version;
    std::string current_version;
    std::string notes;
    std::string date;
    std::string url;
    // The signature file's text.
    std::string signature;
};

struct Progress {
    std::function<void(uint64_t content_length)> started;
    std::function<void(uint64_t chunk_length)> chunk;
    std::function<void()> finished;
};

// Semantic versions: negative, zero or positive as a orders before, with or after b. Fails
// for a text that is not a version.
Result<int> compare_versions(std::string_view a, std::string_view b);

// The offer a manifest's text makes for settings.target, whatever its version.
Result<Offer> read_manifest(const Settings& settings, std::string_view body);

// The manifest's offer when it is newer than the running version, else nothing.
Result<std::optional<Offer>> check(const Settings& settings, std::chrono::milliseconds timeout);

// Downloads the offer into `dir` and checks its signature; returns the checked file. A file
// that fails any check is removed. A stop request ends the download.
Result<std::filesystem::path> download(const Settings& settings, const Offer& offer, const std::filesystem::path& dir,
                                       const Progress& progress, const StopToken& stop = {});

// Replaces the installed folder with the checked archive's contents: unpacked beside it,
// then exchanged with it; the old folder is kept as "<folder>.previous" until the new
// program has started (remove_previous).
Result<void> install(const Settings& settings, const std::filesystem::path& checked_archive);

// A private folder beside the installed one for downloads and unpacking.
Result<std::filesystem::path> make_work_dir(const Settings& settings);

// Removes the folder that the last install kept; called once the new program runs.
void remove_previous(const std::filesystem::path& install_dir);

// The operations pages call (updater.check, .download, .install, .download_and_install),
// added to the shell's bridge; their work runs on the shell's background tasks.
void add_operations(shell::Shell& shell);

// The updater in the program: its page operations, added to the shell's bridge beside the
// commands, and a start-up step (the program's last) that removes the folder an update
// replaced, for this program started after it.
class UpdaterFeature final : public dispatch::Feature {
public:
    std::string_view name() const override { return "updater"; }
    void register_commands(dispatch::Registry& registry, const dispatch::Deps& deps) override;
    Result<void> start(dispatch::StartContext& ctx) override;
};

} // namespace qv::updater
