#pragma once
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <utility>

#include "util/process.hpp"

// A command whose processes are its own by construction: the program starts a reaper,
// the reaper a guard, the guard the command (program -> reaper -> guard -> command).
// Reaper and guard are child subreapers that never become the command, so whatever the
// command starts, in whatever session or group, stays below them while they run: an
// orphan goes to the guard, and to the reaper if the guard is gone.
//
// At the end the reaper sends SIGKILL to its own children again and again, reaping them
// as they end, until it has none left. A child's number cannot be reused before its parent
// reaps it, so nothing outside the tree is ever signalled, and a storm cannot outrun kills
// sent to a set that only shrinks.
//
// Either of the two noticing the other gone ends everything: a command that kills its
// guard is ended by the reaper at once; one that kills its reaper is ended by the guard,
// which sees the reaper's pipe close. The program's end closes the reaper's socket, and
// the reaper ends the tree. Only killing both at once lets processes escape (to init).
namespace frim::process {

class ReapedChild {
 public:
  // Fails with the errno of the failed start (ENOENT for a missing program). The modes of
  // `opts` hold as for Child::spawn; the command gets a process group of its own.
  static std::expected<ReapedChild, int> spawn(const Options& opts);

  ReapedChild(ReapedChild&& o) noexcept;
  ReapedChild& operator=(ReapedChild&& o) noexcept;
  ReapedChild(const ReapedChild&) = delete;
  ReapedChild& operator=(const ReapedChild&) = delete;
  // Ends the tree, unless it was released, without waiting for it.
  ~ReapedChild();

  pid_t command_pid() const { return command_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void close_stdin();
  int release_stdin() { return std::exchange(in_, -1); }
  int release_stdout() { return std::exchange(out_, -1); }
  int release_stderr() { return std::exchange(err_, -1); }

  // Readable when there is news of the command (its end): then call try_wait.
  int notice_fd() const { return ctl_; }
  // Non-blocking; the command's status once it has ended (neither code nor signal when
  // reaper and guard were killed together and nobody could tell).
  std::optional<ExitStatus> try_wait();
  // Waits for the command to end.
  ExitStatus wait();
  // Kills the command and everything it started, and waits until the reaper has no child
  // left (for at most a couple of seconds; one thread of the program watches the rest of a
  // storm's end). The command's status: a kill by SIGKILL unless it had ended before.
  ExitStatus end();
  // Lets what the command left running live on: reaper and guard go, their children go to
  // init (as a terminal's background jobs do when the shell exits).
  void release();

 private:
  ReapedChild() = default;
  // What the destructor does: ends the tree unless it was released, without waiting.
  void drop();
  // Reads what the reaper and the guard sent; false once their socket is closed.
  bool read_notices(bool block);
  // Waits for the socket to close, reaps the reaper, frees the stacks; or hands that to a
  // thread that watches all such ends when it takes longer than `patience_ms`.
  void finish(int patience_ms);

  pid_t reaper_ = -1;
  pid_t command_ = -1;
  int ctl_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  void* stacks_ = nullptr;
  std::size_t stacks_size_ = 0;
  std::optional<ExitStatus> status_;
  bool closed_ = false;  // the socket has closed: reaper and guard are gone
};

}  // namespace frim::process
