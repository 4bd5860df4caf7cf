#pragma once
// Only for tools/proc, until it moves onto the core process layer: the text helpers live in
// core/text.h.

#include "core/text.h"

namespace tools::exec {
using qv::text::os_error;
}
