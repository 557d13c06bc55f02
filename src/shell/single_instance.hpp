#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace frim::shell {

// One program per configuration folder: two would each save their own view of the sessions
// file and of the pages' storage, and each lose what the other made. The folder itself
// decides, whatever runtime folder or session bus each start sees: the program locks the folder
// (not a file in it) for its whole life, and takes requests on a socket named from the user and
// the folder's real path. A later start asks there for the running program's window and ends;
// also when the folder was deleted meanwhile (and maybe made again), since the running program
// still has the name.
enum class Instance { First, HandedOver };

// `bring_forward` runs on the main thread of the first program, once per later start.
// An error text when another program holds the folder but does not answer within a bound
// (stopped, hung): the caller ends then, never running beside it. When the folder cannot be
// made or the socket cannot be set up, the program runs on as the first and says so.
std::expected<Instance, std::string> claim_single_instance(const std::filesystem::path& config_dir,
                                                           std::function<void()> bring_forward);

}  // namespace frim::shell
