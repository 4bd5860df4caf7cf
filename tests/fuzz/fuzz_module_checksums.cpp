// A module's SHA256SUMS, read against a small folder: what it accepts names files inside the
// folder whose digests match; every refusal is one of the installer's own kinds and texts.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/crypto.h"
#include "fuzz_check.h"
#include "modules/installer.h"
#include "modules/module_error.h"

using qv::fuzz::check;
namespace fs = std::filesystem;

namespace {

// Memory-backed where there is one: a file on disk rewritten at every run is flushed each time.
fs::path scratch_root()
{
    std::error_code ec;
    return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

const fs::path& folder()
{
    static const fs::path dir = [] {
        // libFuzzer ends without running exit handlers: folders of runs that have ended go here.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(scratch_root(), ec)) {
            auto name = entry.path().filename().string();
            if (name.starts_with("qv-fuzz-sums-") && ::kill(std::atoi(name.c_str() + 13), 0) != 0 && errno == ESRCH)
                fs::remove_all(entry.path(), ec);
        }
        fs::path d = scratch_root() / ("qv-fuzz-sums-" + std::to_string(::getpid()));
        fs::remove_all(d, ec);
        fs::create_directories(d / "bin");
        std::ofstream(d / "bin" / "tool") << "tool";
        std::ofstream(d / "a.txt") << "a";
        std::ofstream(d / "empty");
        return d;
    }();
    return dir;
}

std::string digest_of(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    qv::crypto::Sha256 d;
    d.update(body);
    return d.hex_final();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto& dir = folder();
    {
        std::ofstream out(dir / "SHA256SUMS", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto verified = qv::modules::installer::verify_module_checksums(dir);
    if (verified) {
        for (const auto& name : *verified) {
            fs::path rel(name);
            check(!rel.is_absolute(), "an absolute name verified");
            auto resolved = fs::weakly_canonical(dir / rel);
            auto base = fs::canonical(dir);
            check(std::mismatch(base.begin(), base.end(), resolved.begin()).first == base.end(),
                  "a name outside the folder verified");
            check(qv::fuzz::text_of(data, size).find(digest_of(dir / rel)) != std::string_view::npos,
                  "a file verified whose digest the list does not hold");
        }
        return 0;
    }
    const auto& e = verified.error();
    namespace kind = qv::modules::kind;
    if (e.code == kind::MANIFEST_INVALID)
        qv::fuzz::check_error(e.message, {"module manifest invalid: SHA256SUMS references missing file: "}, "missing file text");
    else if (e.code == kind::CHECKSUM_MISMATCH)
        qv::fuzz::check_error(e.message, {"module SHA256 mismatch for '"}, "mismatch text");
    else if (e.code == kind::IO)
        qv::fuzz::check_error(e.message, {"io error: "}, "io text");
    else
        qv::fuzz::broken("an error of another kind");
    return 0;
}
