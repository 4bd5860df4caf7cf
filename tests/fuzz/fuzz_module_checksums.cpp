// A module's SHA256SUMS, read against a small folder: what it accepts names files inside the
// folder whose digests match; every refusal is one of the installer's own kinds and texts.
#include <filesystem>
#include <fstream>
#include <string>

#include "core/crypto.h"
#include "fuzz_check.h"
#include "modules/installer.h"
#include "modules/module_error.h"
#include "scratch_dir.h"

using qv::fuzz::check;
namespace fs = std::filesystem;

namespace {

// Each run writes the input as SHA256SUMS into a small folder that is built once per process, then
// asks the installer to verify it. For an accepted list, every name is resolved again here and its
// file hashed with digest_of, independently of the installer's result. For a refusal, the error's
// kind decides which text its message must begin with.
const fs::path& folder()
{
    static const fs::path dir = [] {
        fs::path d = qv::fuzz::scratch_dir("sums");
        fs::create_directories(d / "bin");
        std::ofstream(d / "bin" / "tool") << "tool";
        std::ofstream(d / "a.txt") << "a";
        // Opening the stream is enough to create the file, which gives the folder a member of zero
        // bytes.
        std::ofstream(d / "empty");
        return d;
    }();
    return dir;
}

std::string digest_of(const fs::path& file)
{
    // Binary mode keeps the bytes as they are on disk, which the digest depends on.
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
    qv::fuzz::write_file(dir / "SHA256SUMS", qv::fuzz::text_of(data, size));
    auto verified = qv::modules::installer::verify_module_checksums(dir);
    if (verified) {
        for (const auto& name : *verified) {
            fs::path rel(name);
            check(!rel.is_absolute(), "an absolute name verified");
            // Resolving first removes ".." and follows links, so "bin/../a.txt" counts as inside
            // while "../x" does not.
            auto resolved = fs::weakly_canonical(dir / rel);
            auto base = fs::canonical(dir);
            // The paths are compared component by component, and the folder's own path must be
            // used up entirely. A plain string prefix would take /t/sums2/x to be inside /t/sums.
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
        qv::fuzz::check_error(
            e.message, { "module manifest invalid: SHA256SUMS references missing file: " }, "missing file text");
    else if (e.code == kind::CHECKSUM_MISMATCH)
        qv::fuzz::check_error(e.message, { "module SHA256 mismatch for '" }, "mismatch text");
    else if (e.code == kind::IO)
        qv::fuzz::check_error(e.message, { "io error: " }, "io text");
    else
        qv::fuzz::broken("an error of another kind");
    return 0;
}
