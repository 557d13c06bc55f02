#pragma once
#include <string>

// The remote side of util/git_guard: the same options, environment and filter drivers,
// found and switched off by POSIX sh on the host.
namespace frim::ssh {

// Sets git's environment and defines `frim_git FOLDER ARGS...`: git in FOLDER with the
// options that keep it from starting programs the repository names.
std::string git_guard_setup();

// The options that follow "diff", as shell words.
std::string git_guard_diff_options();

// Sets the positional parameters to the options that switch off every filter driver the
// configuration of the repository at `quoted_folder` (a shell word) and of its checked-out
// submodules defines, for `frim_git FOLDER "$@" ...`. When they cannot be read the script
// ends (exit 1); when one cannot be switched off it prints the driver's name on standard
// output and ends with kUncarriableExit.
std::string git_guard_filters(const std::string& quoted_folder);
inline constexpr int kUncarriableExit = 97;

}  // namespace frim::ssh
