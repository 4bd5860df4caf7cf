#pragma once
// A private folder for targets whose parser reads a file: memory-backed where there is one
// (a file on disk rewritten at every run is flushed each time), one per process, and the
// folders of processes that have ended removed first (libFuzzer ends without exit handlers).

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace qv::fuzz {

inline std::filesystem::path scratch_dir(const std::string& stem)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string prefix = "qv-fuzz-" + stem + "-";
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(prefix) && ::kill(std::atoi(name.c_str() + prefix.size()), 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path(), ec);
    }
    fs::path dir = root / (prefix + std::to_string(::getpid()));
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace qv::fuzz
