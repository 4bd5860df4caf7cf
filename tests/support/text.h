#pragma once
// Small text helpers the tests share.

#include <string>
#include <vector>

#include "core/json.h"

namespace qv::testing {

// The lines of a captured output, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

// A result record as the page receives it, compact.
template<typename T>
std::string record_text(const T& record)
{
    OrderedJson out;
    to_json(out, record);
    return dump_compact(out);
}

} // namespace qv::testing
