#pragma once
// The packed sample modules and hand-made tar.gz archives for the module tests.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing::modules {

// <build>/tests/modules/fixtures: folders "sample-echo", "sample-noread" and their ".tar.gz",
// and "sample-echo-wrapped.tar.gz" (the same module inside one top-level folder).
std::filesystem::path fixtures();
std::string read_bytes(const std::filesystem::path& path);

struct Entry {
    enum class Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo };
    std::string path;
    Kind kind = Kind::File;
    std::string data;
    unsigned mode = 0644;
    std::string link; // symlink or hard link target
    // A sparse entry of this size whose only data is `data` at its end (so a huge entry costs
    // nothing to write).
    std::optional<uint64_t> size;
};
// Writes the entries as a gzip-compressed tar (pax format).
void write_tar_gz(const std::filesystem::path& out, const std::vector<Entry>& entries);
// A well-formed module with this manifest text and a program file under bin/.
std::vector<Entry> module_entries(const std::string& manifest_json, const std::string& bin_name = "sample-module");
// The manifest of a minimal module with this id (and binary name).
std::string manifest_text(const std::string& id, const std::string& version = "1.0.0", const std::string& bin_name = "sample-module");

} // namespace qv::testing::modules
