// The version parser: an accepted text is written back exactly as it came, and the order is
// a total order (reflexive, antisymmetric, precedence ignoring only build metadata).
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/semver.h"
#include "fuzz_check.h"

using qv::fuzz::check;

namespace {

// Two version texts are cut from one input. The first is checked alone by rebuilding its text with
// written and parsing that again; if both parse, they are compared in both directions, with and
// without build metadata.
std::string written(const qv::semver::Version& v)
{
    // The separators are put back here: pre-release parts "rc" and "1" with build part "5" turn
    // 1.2.3 into "1.2.3-rc.1+5".
    std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
    if (!v.pre.empty())
        out += "-" + fmt::format("{}", fmt::join(v.pre, "."));
    if (!v.build.empty())
        out += "+" + fmt::format("{}", fmt::join(v.build, "."));
    return out;
}

// Reduces a comparison to -1, 0 or 1, so that the checks rely on its direction and not on its
// size.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto [first, second] = qv::fuzz::two_texts(qv::fuzz::text_of(data, size));
    auto a = qv::semver::parse(first);
    if (a) {
        check(written(*a) == first, "accepted version not written back as it came");
        check(qv::semver::compare(*a, *a) == 0, "a version differs from itself");
        auto again = qv::semver::parse(written(*a));
        check(again && qv::semver::compare(*again, *a) == 0, "written version reads differently");
    }
    auto b = qv::semver::parse(second);
    if (a && b) {
        int ab = qv::semver::compare(*a, *b), ba = qv::semver::compare(*b, *a);
        check(sign(ab) == -sign(ba), "order not antisymmetric");
        int pab = qv::semver::compare_precedence(*a, *b);
        check(sign(pab) == -sign(qv::semver::compare_precedence(*b, *a)), "precedence not antisymmetric");
        // Build metadata may only break ties: 1.0.0+a and 1.0.0+b have equal precedence and may
        // still be ordered, but 1.0.0 and 1.0.1 must be ordered alike by both comparisons.
        check(pab == 0 || sign(pab) == sign(ab), "build metadata overrode precedence");
        check(first != second || ab == 0, "one text in two places of the order");
    }
    return 0;
}
