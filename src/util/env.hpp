#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace frim::env {

// The variable's value when it is set and valid UTF-8; a value that is not counts as
// absent. Read from the live environment each time.
std::optional<std::string> text(const char* name);

// USERPROFILE, then HOME (each when set and valid UTF-8, taken as they are, even
// empty), then ".".
std::string home_dir();

// Sets `name` to `value` for this program and for the engine processes it starts, which
// inherit its environment, unless the person starting the program gave it a valid value
// already (even empty). Call before any thread starts. The programs it runs on the person's
// behalf (commands, tool servers, editors, the file manager) get the variable as the person
// had it instead: see `set_by_default`.
void set_default(const char* name, const char* value);

// Sets `name` to `value` for this program and its engine processes whatever the person gave,
// and, as `set_default` does, gives the programs it runs on the person's behalf the person's own
// value. Call before any thread starts.
void set_for_engine(const char* name, const char* value);

// Each variable `set_default` or `set_for_engine` changed, with the value the person had for it (none when it
// was unset).
const std::vector<std::pair<std::string, std::optional<std::string>>>& set_by_default();

}  // namespace frim::env
