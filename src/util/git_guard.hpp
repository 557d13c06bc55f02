#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// git starts programs that the repository's own configuration names: a file system
// monitor, hooks (a status that refreshes the index runs one), an external diff, text
// conversions, content filters, a pager, and the transport of a partial clone's lazy
// fetch. Opening a folder that came with its .git (an archive, a shared disk) must run
// none of them, so every git the program runs, here or on a remote host, gets these
// options, and the filter drivers the repository's configuration defines are switched
// off one by one (git has no switch for them all).
namespace frim::git_guard {

// Between "git" and the subcommand.
const std::vector<std::string>& global_options();
// After "diff".
const std::vector<std::string>& diff_options();
// Added to git's environment: no transport at all, so nothing is fetched.
const std::vector<std::pair<std::string, std::string>>& environment();

// What `git config --get-regexp` reads to find the filter drivers (an extended regular
// expression over the lower-cased names): the drivers, and whether the worktree's own
// configuration file is read too.
inline constexpr std::string_view kConfigPattern = "^filter\\.|^extensions\\.worktreeconfig$";
inline constexpr std::string_view kWorktreeConfig = "extensions.worktreeconfig";
inline constexpr std::string_view kDriverPattern = "^filter\\.";
// Nested submodules deeper than this are not looked into, and git is then not run.
inline constexpr int kMaxSubmoduleDepth = 16;

// The driver of a configuration name "filter.<driver>.<key>"; none for any other name.
std::optional<std::string> filter_driver(std::string_view config_name);

// The settings, after "filter.<driver>.", that switch a driver off: empty clean, smudge
// and process commands, and not required, so git takes the content as it is.
const std::vector<std::string>& driver_off_settings();

// "-c" and each of those settings for `driver`. None when `-c` cannot carry the name
// (git splits its argument at the first "=").
std::optional<std::vector<std::string>> driver_off(std::string_view driver);

// The error of a repository with a driver that cannot be switched off.
std::string uncarriable_error(std::string_view folder, std::string_view driver);

}  // namespace frim::git_guard
