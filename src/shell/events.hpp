#pragma once
#include <string>

#include "shell/windows.hpp"
#include "util/json.hpp"

namespace frim::shell {

// Hands an event to the page of every application window, in the order of the calls,
// from any thread. The page's internals object gets the payload as an argument of its
// dispatch function, never as script text built from strings.
void broadcast(WindowRegistry& windows, const std::string& event, const Json& payload);

}  // namespace frim::shell
