#pragma once
#include <optional>
#include <string>
#include <string_view>

// A path checked by its text alone can still leave the root through a link on the host,
// and a path checked once by name can be swapped before it is used. So the confined
// commands walk their path on the host, one folder at a time from the root (`cd -P`, then
// `pwd -P` checked against the root), follow a link at the end the same way, and then work
// by names relative to the folder they stand in. Only POSIX sh and utilities are used: a
// link's target is read from `ls -ld` and kept only when the file system confirms it.
namespace frim::ssh {

// The status a walk ends the script with when the path leads out of the root.
inline constexpr int kEscapeStatus = 86;
// The status of a script that refused with a message that is the whole answer (standard
// error, trimmed), not a failure of the host's to report.
inline constexpr int kRefusalStatus = 87;

// Where a walk begins and what it walks.
struct HostPath {
  std::string start;      // the root; "/" or "." (the login folder) when there is none
  bool confined = false;  // `start` is the root, and every folder entered must lie in it
  std::string folders;    // relative to `start`, "a/b"; empty for none
  std::string name;       // the last part; empty when the path is `start` itself
};

// `path` is what confine_remote answered for `root` and the caller's path.
HostPath host_path(const std::optional<std::string>& root, std::string_view path);

// The shell functions every walk uses; a script begins with them.
//   frim_start DIR 1|0   enter DIR (the root when 1); status 1 when it cannot be entered
//   frim_walk FOLDERS [mk]  enter each folder in turn (making missing ones with mk); status
//                        1 with frim_c the part that could not be entered
//   frim_follow NAME     follow the links NAME leads through, entering their folders; frim_n
//                        is then the name of what they lead to, in the folder now entered;
//                        status 2: too many links, 3: a target that cannot be read, 4: a
//                        target's folder that cannot be entered
// Each exits the script with kEscapeStatus as soon as it stands outside the root.
const std::string& walk_functions();

// "frim_start START 1|0" for `p`.
std::string start_call(const HostPath& p);

}  // namespace frim::ssh
