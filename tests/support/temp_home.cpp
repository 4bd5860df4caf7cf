#include "support/temp_home.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "core/env.h"

namespace qv::testing {

TempDir::TempDir(const std::string& prefix)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    // Canonical, so tests comparing paths are not thrown by a symlinked /tmp.
    m_path = std::filesystem::canonical(tmpl);
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so the tree can go.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

TempHome::TempHome() : m_dir("qv-home")
{
    if (const char* old = ::getenv("HOME"))
        m_old_home = old;
    // Both: spawned programs read the process environment, our own code reads the overlay.
    ::setenv("HOME", m_dir.path().c_str(), 1);
    qv::env::reset_for_tests();
}

TempHome::~TempHome()
{
    if (m_old_home)
        ::setenv("HOME", m_old_home->c_str(), 1);
    else
        ::unsetenv("HOME");
    qv::env::reset_for_tests();
}

} // namespace qv::testing
