#pragma once
// Temporary folders for tests: TempDir removes its tree on destruction; TempHome also points
// HOME at it (process environment and the qv::env overlay) and restores the old value.

#include <filesystem>
#include <optional>
#include <string>

namespace qv::testing {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "qv-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return m_path / rel; }

private:
    std::filesystem::path m_path;
};

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return m_dir.path(); }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return m_dir / rel; }

private:
    TempDir m_dir;
    std::optional<std::string> m_old_home;
};

} // namespace qv::testing
