#pragma once
#include <optional>
#include <string>

namespace frim::env {

// The variable's value when it is set and valid UTF-8; a value that is not counts as
// absent. Read from the live environment each time.
std::optional<std::string> text(const char* name);

// USERPROFILE, then HOME (each when set and valid UTF-8, taken as they are, even
// empty), then ".".
std::string home_dir();

}  // namespace frim::env
