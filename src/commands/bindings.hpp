#pragma once
#include "commands/list.hpp"
#include "commands/table.hpp"

// One function per command: reads its arguments (in the table's order) and runs it.
// Each area binds its own rows in its own file (bind_*.cpp).
namespace frim::commands::bind {
#define FRIM_DECLARE_BINDER(name, kind, bare) Result name(Call& call);
FRIM_COMMANDS(FRIM_DECLARE_BINDER)
#undef FRIM_DECLARE_BINDER
}  // namespace frim::commands::bind
