#pragma once
// What a subsystem's face header needs to declare its register_commands.

namespace qv::dispatch {
class Registry;
struct Deps;
}
