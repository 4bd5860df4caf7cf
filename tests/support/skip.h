#pragma once
// A test that cannot run its real part (no X display, no node, no keyring, a taken port, a
// kernel without a feature) leaves with QV_SKIP() << "reason". On a developer's machine that is
// a skip with its reason; under CI=true the machine is meant to have everything, so the same
// line is a failure: a broken CI never passes as skipped tests.
//
//     if (!display) QV_SKIP() << "no X display";
//
// Like GTEST_SKIP() it returns from the current void function (a test body, SetUp or a helper).

#include <gtest/gtest.h>

namespace qv::testing {

// CI=true in the environment.
bool on_ci();
// A skip locally, a fatal failure under CI=true.
::testing::TestPartResult::Type cannot_run_result();
// What the report says before the reason.
const char* cannot_run_prefix();

} // namespace qv::testing

#define QV_SKIP()                                                                                                      \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__, ::qv::testing::cannot_run_prefix(), ::qv::testing::cannot_run_result())
