#pragma once
#include <sys/types.h>

#include <expected>
#include <memory>
#include <mutex>

#include "util/process.hpp"

// A kill of a process group misses what left the group (`setsid`, a shell's job
// control). The program is a child subreaper, so such a process comes back to us when its
// parent ends rather than going to init, and a `Tree` follows a command's descendants by
// their parents, also after they have come back, to end them all.
namespace frim::process {

// Makes orphaned descendants come back to this process, and starts the helper that reaps
// those of them that end (nobody else waits for them). Call it early in main.
void become_subreaper();

// The descendants of one process as seen so far. Each is kept with its start time, so that
// a number the system has given to a new process since is never taken for one of them.
class Tree {
 public:
  explicit Tree(pid_t root);
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  Tree(Tree&&) noexcept = default;

  // Looks again: the root's descendants, and those of every one seen before that has come
  // back to us since its parent ended. Call it while the root runs, often: a process that
  // leaves the tree and is orphaned between two looks is known only by elimination, when
  // it started while no other tree was followed.
  void update();
  // Stops every process of the tree (a stopped process cannot start another), looking
  // again until no new one appears, then kills them all.
  void end();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Held from before a process that a Tree will follow is started until its Tree is made.
// Meanwhile no other tree counts as the only one: what the new process orphans at once comes
// back to us before its own tree can claim it, and another tree must not take it for its own.
class TreeStart {
 public:
  TreeStart();
  ~TreeStart();
  TreeStart(const TreeStart&) = delete;
  TreeStart& operator=(const TreeStart&) = delete;
};

// A child started as a subreaper (what its descendants orphan stays below it while it
// runs), with its tree followed from its start: every descendant can be ended with it.
struct FollowedChild {
  Child child;
  Tree tree;
};
std::expected<FollowedChild, int> spawn_followed(Options opts);

namespace detail {
// Held while a child is started and noted, so that the reaper never takes a child whose
// owner has not noted it yet.
std::unique_lock<std::mutex> lock_spawns();
// The children whose owners wait for them themselves; the reaper leaves them alone.
// Counted, since a number can be reused before its first owner has noted its end.
void note_spawned(pid_t pid);
void note_reaped(pid_t pid);
}  // namespace detail

}  // namespace frim::process
