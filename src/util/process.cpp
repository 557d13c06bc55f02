#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "util/env.hpp"
#include "util/reaper.hpp"
#include "util/runtime.hpp"
#include "util/unique_fd.hpp"

extern char** environ;

namespace frim::process {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

ExitStatus decode(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
  return s;
}

}  // namespace

namespace detail {

// The program's environment as the person gave it (what the program set for itself and its
// engine is not theirs), with `set` added.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    std::string_view key = kv.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : set)
      if (k == key) replaced = true;
    for (const auto& [k, had] : env::set_by_default())
      if (k == key) {
        if (had && !replaced) out.push_back(k + "=" + *had);
        replaced = true;
      }
    if (!replaced) out.emplace_back(kv);
  }
  for (const auto& [k, v] : set) out.push_back(k + "=" + v);
  return out;
}

}  // namespace detail

std::expected<Child, int> Child::spawn(const Options& opts) {
  if (opts.argv.empty()) return std::unexpected(EINVAL);
  // Both ends of each pipe: whatever is still held on a return is closed.
  struct Pipe {
    UniqueFd read, write;
  };
  Pipe in, out, err;
  auto make_pipe = [](Pipe& p) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return true;
  };
  if (opts.stdin_mode == Stdin::Pipe && !make_pipe(in)) return std::unexpected(errno);
  if ((opts.stdout_mode == Sink::Pipe && !make_pipe(out)) || (opts.stderr_mode == Sink::Pipe && !make_pipe(err)))
    return std::unexpected(errno);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (opts.stdin_mode == Stdin::Pipe)
    posix_spawn_file_actions_adddup2(&fa, in.read.get(), 0);
  else if (opts.stdin_mode == Stdin::Null)
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  auto sink = [&fa](Sink mode, int pipe_end, int target) {
    if (mode == Sink::Pipe)
      posix_spawn_file_actions_adddup2(&fa, pipe_end, target);
    else if (mode == Sink::Null)
      posix_spawn_file_actions_addopen(&fa, target, "/dev/null", O_WRONLY, 0);
  };
  sink(opts.stdout_mode, out.write.get(), 1);
  sink(opts.stderr_mode, err.write.get(), 2);
  // dup2 onto the same number still clears close-on-exec (glibc 2.29 and later).
  if (opts.fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, opts.fd3, 3);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so a time-out can end everything the command started;
  // default signal handling, since we ignore SIGPIPE and SIGXFSZ ourselves.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  for (const auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = detail::child_environment(opts.env_set);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = opts.argv[0].find('/') == std::string::npos
               ? posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data())
               : posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(rc);
  Child c;
  c.pid_ = pid;
  c.in_ = in.write.release();
  c.out_ = out.read.release();
  c.err_ = err.read.release();
  return c;
}

Child::Child(Child&& o) noexcept { *this = std::move(o); }

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    status_ = std::exchange(o.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

void Child::close_stdin() { close_fd(in_); }

void Child::kill_tree(int sig) const {
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, sig);
  ::kill(pid_, sig);
}

std::optional<ExitStatus> Child::try_wait() {
  if (status_) return status_;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_)
    status_ = decode(st);
  else if (r < 0 && errno == ECHILD)
    status_ = ExitStatus{};
  return status_;
}

ExitStatus Child::wait() {
  if (status_) return *status_;
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, 0);
  } while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? decode(st) : ExitStatus{};
  return *status_;
}

namespace {

std::size_t room(const std::string& into, std::size_t cap) { return into.size() < cap ? cap - into.size() : 0; }

int ms_until(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Ends the child and all it started: its process group, or its reaper's whole tree.
void stop(Child& child) { child.kill_tree(SIGKILL); }
void stop(ReapedChild& child) { child.end(); }

// Background jobs of a child that ended by itself live on, as in a terminal.
void let_go(Child&) {}
void let_go(ReapedChild& child) { child.release(); }

// One loop feeds standard input and drains both outputs as each is ready, so
// neither side can fill a pipe and stall the other, and no thread of our own is
// needed.
template <class C>
Output run_child(C& child, const RunOptions& ropts) {
  Output result;

  // Our end of standard input is closed as soon as everything is written, so
  // the child sees the end of its input while we are still reading (also under
  // a deadline).
  int in = child.release_stdin();
  std::string_view to_write = ropts.stdin_data;
  if (in >= 0) {
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
    if (to_write.empty()) close_fd(in);
  }
  // What passes a cap is read and dropped so the child never blocks, unless
  // standard output is to stop there.
  struct Stream {
    int fd;
    std::string& into;
    std::size_t cap;
    bool stop_past_cap;
  } outs[] = {{child.stdout_fd(), result.out, ropts.max_out, ropts.stop_past_max_out},
              {child.stderr_fd(), result.err, ropts.max_err, false}};

  // Checked until it passes once: then the child is ended, unless it already
  // has.
  bool timing = ropts.timeout.has_value();
  auto deadline = std::chrono::steady_clock::now() + ropts.timeout.value_or(std::chrono::milliseconds(0));
  auto deadline_passed = [&] {
    if (!timing || std::chrono::steady_clock::now() < deadline) return false;
    timing = false;
    if (child.try_wait()) return false;
    stop(child);
    result.timed_out = true;
    return true;
  };

  char buf[65536];
  for (;;) {
    pollfd p[3];
    nfds_t n = 0;
    if (in >= 0) p[n++] = {in, POLLOUT, 0};
    for (auto& o : outs)
      if (o.fd >= 0) p[n++] = {o.fd, POLLIN, 0};
    if (n == 0) break;
    int ready = ::poll(p, n, timing ? ms_until(deadline) : -1);
    if (ready < 0 && errno != EINTR) break;
    if (deadline_passed()) close_fd(in);  // the group is gone; nothing reads its input now
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      if (p[i].fd == in) {
        ssize_t w = ::write(in, to_write.data(), to_write.size());
        if (w > 0) to_write.remove_prefix(static_cast<std::size_t>(w));
        if (to_write.empty() || (w < 0 && errno != EINTR && errno != EAGAIN)) close_fd(in);
        continue;
      }
      for (auto& o : outs) {
        if (o.fd != p[i].fd) continue;
        ssize_t r = ::read(o.fd, buf, sizeof buf);
        if (r > 0) {
          auto got = static_cast<std::size_t>(r);
          if (o.stop_past_cap && got > room(o.into, o.cap)) {
            result.out_over_limit = true;
            stop(child);
            o.fd = -1;
          } else {
            o.into.append(buf, std::min(got, room(o.into, o.cap)));
          }
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          o.fd = -1;  // the child closes its ends; ours close with `child`
        }
      }
    }
  }
  close_fd(in);
  // The outputs can close before the child ends: the deadline still holds.
  while (timing && !child.try_wait() && !deadline_passed())
    std::this_thread::sleep_for(std::min(ropts.poll, std::chrono::milliseconds(ms_until(deadline) + 1)));
  result.status = child.wait();
  if (!result.timed_out && !result.out_over_limit) let_go(child);
  return result;
}

}  // namespace

std::expected<Output, int> run(const Options& opts, const RunOptions& ropts) {
  // Under a deadline the child runs below a reaper, so that the deadline ends all it
  // started, also what left its process group.
  if (ropts.timeout) {
    auto spawned = ReapedChild::spawn(opts);
    if (!spawned) return std::unexpected(spawned.error());
    return run_child(*spawned, ropts);
  }
  auto spawned = Child::spawn(opts);
  if (!spawned) return std::unexpected(spawned.error());
  return run_child(*spawned, ropts);
}

std::expected<void, int> spawn_detached(const Options& opts) {
  auto spawned = Child::spawn(opts);
  if (!spawned) return std::unexpected(spawned.error());
  auto child = std::make_shared<Child>(std::move(*spawned));
  runtime::spawn_helper([child] { child->wait(); });
  return {};
}

namespace {

// The pipes left to drain, all watched by one thread that lives as long as the process.
class Drain {
 public:
  static Drain& get() {
    static Drain* drain = new Drain;  // never destroyed: its thread may still read
    return *drain;
  }

  void add(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    if (epoll_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) ::close(fd);
  }

 private:
  Drain() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) return;
    try {
      std::thread([this] { run(); }).detach();
    } catch (...) {
      ::close(epoll_);
      epoll_ = -1;
    }
  }

  void run() {
    epoll_event ready[64];
    char buf[65536];
    for (;;) {
      int n = ::epoll_wait(epoll_, ready, 64, -1);
      if (n < 0 && errno != EINTR) return;
      for (int i = 0; i < n; ++i) {
        int fd = ready[i].data.fd;
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
          ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
          ::close(fd);
        }
      }
    }
  }

  int epoll_;
};

}  // namespace

void drain_and_close(int fd) {
  if (fd >= 0) Drain::get().add(fd);
}

bool read_lines(int fd, const std::function<bool(std::string_view)>& on_line, std::size_t max_line) {
  std::string pending;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    // Only the new bytes can end the pending line; searching it whole again
    // after every read would make a long line quadratic.
    std::size_t from = pending.size();
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', from)) != std::string::npos; start = from = nl + 1) {
      if (nl - start > max_line) return false;
      if (!on_line(std::string_view(pending).substr(start, nl - start))) return true;
    }
    pending.erase(0, start);
    if (pending.size() > max_line) return false;
  }
  if (!pending.empty()) on_line(pending);
  return true;
}

}  // namespace frim::process
