#include "stand_in_gateway/stand_in_gateway.h"

#include <fstream>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/env.h"
#include "support/paths.h"

namespace fs = std::filesystem;

namespace qv::testing {

fs::path stand_in_gateway_script() { return source_root() / "tests/stand_in_gateway/stand-in-gateway.mjs"; }

void make_gateway_resources(const fs::path& dir)
{
    fs::create_directories(dir / "node_modules");
    // Overwriting lets a test prepare the same folder again without an error.
    fs::copy_file(stand_in_gateway_script(), dir / "quorvane-gateway.mjs", fs::copy_options::overwrite_existing);
    std::ofstream(dir / "package.json") << "{\n  \"name\": \"stand-in-gateway\",\n  \"private\": true,\n  \"type\": \"module\"\n}\n";
}

std::optional<fs::path> node_program()
{
    auto path = qv::env::get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    size_t start = 0;
    // The last entry sets end to path.size(), so start becomes size + 1 and the loop stops. For
    // "/a:/b" (size 5) start goes 0, 3, 6.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        auto dir = path.substr(start, end - start);
        // Empty entries, as in "/a::/b", are skipped instead of standing for the current
        // directory.
        if (!dir.empty()) {
            auto candidate = fs::path(dir) / "node";
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

uint16_t free_loopback_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace qv::testing
