#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace frim::shell {

// One program per configuration folder: two would each save their own view of the sessions
// file and of the pages' storage, and each lose what the other made. A second start asks the
// running program for a new window and ends. The running one is found on the session bus
// (the desktop's usual rule, under a name made from the folder), or, without a session bus,
// through a lock and a socket of our own in the user's runtime folder.
enum class Instance { First, HandedOver };

// `open_window` runs on the main thread of the first program, once per later start.
// An error text when another program holds the folder but does not answer; when the
// routes themselves cannot be set up, the program runs on as the first (and says so).
std::expected<Instance, std::string> claim_single_instance(const std::filesystem::path& config_dir,
                                                           std::function<void()> open_window);

}  // namespace frim::shell
