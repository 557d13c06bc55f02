#include "util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "util/env.hpp"
#include "util/process_tree.hpp"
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

// The program's environment as the person gave it (what the program set for itself and its
// engine is not theirs), with `set` added.
std::vector<std::string> merged_env(const std::vector<std::pair<std::string, std::string>>& set) {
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

// What the child of `start_subreaper` needs, all made ready beforehand: it only makes
// system calls.
struct SubreaperStart {
  int in = -1, out = -1, err = -1;  // pipe ends to become 0, 1 and 2, by the modes
  Stdin in_mode = Stdin::Null;
  Sink out_mode = Sink::Pipe, err_mode = Sink::Pipe;
  int fd3 = -1;
  const char* cwd = nullptr;
  const char* const* paths = nullptr;  // where to look for the program, in order, null-ended
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  volatile int error = 0;  // set by the child when it cannot start the program
};

// The kernel's own layout of a signal action (x86-64 and arm64 alike).
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long long mask;
};

__attribute__((no_sanitize("address", "undefined"))) long put_fd(int from, int to) {
  if (from == to) return ::syscall(SYS_fcntl, to, F_SETFD, 0);
  return ::syscall(SYS_dup3, from, to, 0);
}

__attribute__((no_sanitize("address", "undefined"))) long put_null(int to, int flags) {
  long fd = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", flags | O_CLOEXEC, 0);
  if (fd < 0) return fd;
  long rc = put_fd(static_cast<int>(fd), to);
  if (fd != to) ::syscall(SYS_close, fd);
  return rc;
}

// The child: it shares our memory, on a stack of its own, until its exec. Every signal is
// blocked; our handlers are reset before they are unblocked, so none can run in it.
__attribute__((no_sanitize("address", "undefined"))) int subreaper_child(void* arg) {
  auto* s = static_cast<SubreaperStart*>(arg);
  for (int sig = 1; sig < 65; ++sig) {
    KernelSigaction old{};
    if (::syscall(SYS_rt_sigaction, sig, nullptr, &old, 8) != 0) continue;
    bool ours = old.handler != reinterpret_cast<void*>(SIG_IGN) && old.handler != reinterpret_cast<void*>(SIG_DFL);
    if (ours || sig == SIGPIPE || sig == SIGXFSZ) {
      KernelSigaction dfl{};
      dfl.handler = reinterpret_cast<void*>(SIG_DFL);
      ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, 8);
    }
  }
  bool ok = ::syscall(SYS_setpgid, 0, 0) == 0 && ::syscall(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
  if (ok && s->in_mode == Stdin::Pipe) ok = put_fd(s->in, 0) >= 0;
  if (ok && s->in_mode == Stdin::Null) ok = put_null(0, O_RDONLY) >= 0;
  if (ok && s->out_mode == Sink::Pipe) ok = put_fd(s->out, 1) >= 0;
  if (ok && s->out_mode == Sink::Null) ok = put_null(1, O_WRONLY) >= 0;
  if (ok && s->err_mode == Sink::Pipe) ok = put_fd(s->err, 2) >= 0;
  if (ok && s->err_mode == Sink::Null) ok = put_null(2, O_WRONLY) >= 0;
  if (ok && s->fd3 >= 0) ok = put_fd(s->fd3, 3) >= 0;
  if (ok && s->cwd) ok = ::syscall(SYS_chdir, s->cwd) == 0;
  if (!ok) {
    s->error = errno;
    ::syscall(SYS_exit_group, 127);
  }
  unsigned long long none = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8);
  // As execvp: an entry of PATH without the program is passed over, and EACCES is kept
  // for the answer if nothing else starts.
  int error = ENOENT;
  bool denied = false;
  for (const char* const* p = s->paths; *p; ++p) {
    ::syscall(SYS_execve, *p, s->argv, s->envp);
    error = errno;
    if (error == EACCES) denied = true;
    if (error != ENOENT && error != ENOTDIR && error != EACCES && error != ELOOP && error != ENAMETOOLONG &&
        error != ESTALE && error != ENODEV && error != ETIMEDOUT)
      break;
  }
  s->error = denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error;
  ::syscall(SYS_exit_group, 127);
  return 127;
}

// posix_spawn sets no process attribute it does not know of, and a subreaper must be one
// before its exec: the child is started the way posix_spawn starts one (CLONE_VM and
// CLONE_VFORK, every signal blocked around it), with the flag set. 0 or the errno.
int start_subreaper(pid_t& pid, SubreaperStart& start, const std::string& program) {
  std::vector<std::string> paths;
  if (program.find('/') != std::string::npos) {
    paths.push_back(program);
  } else {
    // The program's own PATH, as posix_spawnp looks.
    const char* path = ::getenv("PATH");
    std::string_view dirs = path ? path : "/bin:/usr/bin";
    for (;;) {
      auto colon = dirs.find(':');
      std::string dir(dirs.substr(0, colon));
      paths.push_back(dir.empty() ? program : dir + "/" + program);
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
  }
  std::vector<const char*> path_ptrs;
  for (const auto& p : paths) path_ptrs.push_back(p.c_str());
  path_ptrs.push_back(nullptr);
  start.paths = path_ptrs.data();

  constexpr std::size_t kStack = 64 * 1024;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return errno;
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid = ::clone(subreaper_child, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStack);
  if (pid < 0) return clone_error;
  if (int e = start.error) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return e;
  }
  return 0;
}

}  // namespace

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
  std::vector<std::string> env = merged_env(opts.env_set);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc;
  {
    // Noted before the reaper of orphans can look: a child that ends at once is ours to wait for.
    auto noting = detail::lock_spawns();
    if (opts.subreaper) {
      SubreaperStart start;
      start.in = in.read.get();
      start.out = out.write.get();
      start.err = err.write.get();
      start.in_mode = opts.stdin_mode;
      start.out_mode = opts.stdout_mode;
      start.err_mode = opts.stderr_mode;
      start.fd3 = opts.fd3;
      start.cwd = opts.cwd ? opts.cwd->c_str() : nullptr;
      start.argv = argv.data();
      start.envp = envp.data();
      rc = start_subreaper(pid, start, opts.argv[0]);
    } else {
      rc = opts.argv[0].find('/') == std::string::npos
               ? posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data())
               : posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
    }
    if (rc == 0) detail::note_spawned(pid);
  }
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
  if (status_) detail::note_reaped(pid_);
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
  detail::note_reaped(pid_);
  return *status_;
}

namespace {

std::size_t room(const std::string& into, std::size_t cap) { return into.size() < cap ? cap - into.size() : 0; }

int ms_until(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

// One loop feeds standard input and drains both outputs as each is ready, so
// neither side can fill a pipe and stall the other, and no thread of our own is
// needed.
std::expected<Output, int> run(const Options& opts, const RunOptions& ropts) {
  auto spawned = Child::spawn(opts);
  if (!spawned) return std::unexpected(spawned.error());
  Child child = std::move(*spawned);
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
    // What left the group (`setsid`) but still descends from the child ends too.
    Tree(child.pid()).end();
    child.kill_tree(SIGKILL);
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
            child.kill_tree(SIGKILL);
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
  return result;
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
