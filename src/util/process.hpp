#pragma once
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The one place that starts processes: an argument list (never a shell of our own),
// close-on-exec pipes, the child in a process group of its own so that a time-out ends
// the whole tree.
namespace frim::process {

enum class Stdin { Null, Pipe, Inherit };

// Where the child's standard output or error goes.
enum class Sink { Pipe, Null, Inherit };

struct Options {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no "/"
  std::optional<std::string> cwd;
  std::vector<std::pair<std::string, std::string>> env_set;  // added to the inherited environment
  Stdin stdin_mode = Stdin::Null;
  Sink stdout_mode = Sink::Pipe;
  Sink stderr_mode = Sink::Pipe;
  // Handed to the child as its descriptor 3, for data that must not show in its
  // arguments; the caller keeps its own copy and closes it.
  int fd3 = -1;
};

struct ExitStatus {
  std::optional<int> code;    // normal exit
  std::optional<int> signal;  // ended by a signal
};

// A running child. Movable, not copyable; the destructor closes pipes but neither
// waits for nor kills the child.
class Child {
 public:
  // Fails with the errno of the failed start (ENOENT for a missing program).
  static std::expected<Child, int> spawn(const Options& opts);

  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void close_stdin();
  // Hands the pipe end over to the caller, who closes it (-1 when there is none).
  int release_stdin() { return std::exchange(in_, -1); }
  int release_stdout() { return std::exchange(out_, -1); }
  int release_stderr() { return std::exchange(err_, -1); }

  // Signals the child's whole process group.
  void kill_tree(int sig = 9) const;
  // Non-blocking; nullopt while running.
  std::optional<ExitStatus> try_wait();
  ExitStatus wait();

 private:
  Child() = default;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<ExitStatus> status_;
};

struct Output {
  std::string out;
  std::string err;
  ExitStatus status;
  bool timed_out = false;
  bool out_over_limit = false;  // standard output passed `max_out` with `stop_past_max_out`
};

struct RunOptions {
  std::string stdin_data;  // fed to the child as it reads, when stdin_mode is Pipe
  std::optional<std::chrono::milliseconds> timeout;
  std::chrono::milliseconds poll = std::chrono::milliseconds(40);
  // Caps on what is kept of each stream; the rest is read and dropped.
  std::size_t max_out = static_cast<std::size_t>(-1);
  std::size_t max_err = static_cast<std::size_t>(-1);
  // Instead of reading on, standard output past `max_out` ends the child as a time-out does and
  // sets `out_over_limit`.
  bool stop_past_max_out = false;
};

// Runs to the end, draining stdout and stderr together. With a time-out the child runs
// below a reaper of its own (util/reaper.hpp): at the time-out everything it started is
// killed and `timed_out` set; what it leaves running when it ends by itself lives on.
std::expected<Output, int> run(const Options& opts, const RunOptions& ropts = {});

// Starts a child nobody waits for (a launcher such as xdg-open): a runtime helper reaps
// it so it never lingers as a zombie. Fails with the errno of the failed start.
std::expected<void, int> spawn_detached(const Options& opts);

// Takes over `fd`, the read end of a pipe that programs may still write to, and reads it
// to its end, dropping what comes, so that they never die of a broken pipe; then closes
// it. One thread serves every such pipe of the process, however many there are.
void drain_and_close(int fd);

// Reads `fd` to its end, calling `on_line` for each line without its "\n" (a final
// line without one included). Returns false on a read error, or as soon as a line is
// longer than `max_line` (that line is not passed on).
bool read_lines(int fd, const std::function<bool(std::string_view)>& on_line,
                std::size_t max_line = static_cast<std::size_t>(-1));

namespace detail {
// The environment a child gets: the person's, without what the program set for itself,
// with `set` added.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set);
}  // namespace detail

}  // namespace frim::process
