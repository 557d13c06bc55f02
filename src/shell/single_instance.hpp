#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace frim::shell {

// One program per configuration folder: two would each save their own view of the sessions
// file and of the pages' storage, and each lose what the other made. The folder itself
// decides: a lock file beside the sessions file, held for the program's whole life, whatever
// runtime folder or session bus each start sees. The lock file names the socket on which the
// running program takes requests; a later start asks there for the running program's window
// and ends.
enum class Instance { First, HandedOver };

// `bring_forward` runs on the main thread of the first program, once per later start.
// An error text when another program holds the folder but does not answer within a bound
// (stopped, hung): the caller ends then, never running beside it. When the lock itself cannot
// be taken (a folder that cannot be written), the program runs on as the first and says so.
std::expected<Instance, std::string> claim_single_instance(const std::filesystem::path& config_dir,
                                                           std::function<void()> bring_forward);

}  // namespace frim::shell
