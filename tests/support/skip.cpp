/*
 * Reads the CI variable on each call, so a changed environment takes effect at the next skip.
 */
#include "support/skip.h"

#include <cstdlib>
#include <string_view>

namespace qv::testing {

bool on_ci()
{
    const char* ci = std::getenv("CI");
    // Exact match: "1" or "TRUE" counts as not CI.
    return ci && std::string_view(ci) == "true";
}

::testing::TestPartResult::Type cannot_run_result()
{
    return on_ci() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

const char* cannot_run_prefix()
{
    return on_ci() ? "CI=true and this test cannot run its real part: " : "";
}

} // namespace qv::testing
