#include "util/reaper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "util/unique_fd.hpp"

#ifndef SYS_close_range
#define SYS_close_range 436
#endif

namespace frim::process {
namespace {

// Reaper and guard share the program's memory (nothing is copied to start them), on stacks
// of their own, and outlive the thread that started them. Their code makes system calls
// only, directly: no libc call that could touch the starting thread's errno or locks, no
// sanitizer or stack-protector code reading state that thread may have freed.
#define FRIM_RAW __attribute__((no_sanitize("address", "undefined"), no_stack_protector, noinline))
#define FRIM_RAW_INLINE \
  static inline __attribute__((no_sanitize("address", "undefined"), no_stack_protector, always_inline))

FRIM_RAW_INLINE long sys(long n, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
#if defined(__x86_64__)
  long ret;
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  register long r9 __asm__("r9") = f;
  __asm__ volatile("syscall"
                   : "=a"(ret)
                   : "0"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                   : "rcx", "r11", "memory");
  return ret;
#elif defined(__aarch64__)
  register long x8 __asm__("x8") = n;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  register long x4 __asm__("x4") = e;
  register long x5 __asm__("x5") = f;
  __asm__ volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5) : "memory");
  return x0;
#else
#error "the reaper's system calls are written for x86-64 and arm64"
#endif
}

// A new process running `fn(arg)` on `stack_top`, then exiting with what it returns. The
// pid, or -errno.
FRIM_RAW long raw_clone(unsigned long flags, char* stack_top, int (*fn)(void*), void* arg) {
#if defined(__x86_64__)
  void** sp = reinterpret_cast<void**>(stack_top);
  *--sp = arg;
  *--sp = reinterpret_cast<void*>(fn);
  long ret;
  register long r10 __asm__("r10") = 0;  // child_tid
  register long r8 __asm__("r8") = 0;    // tls
  __asm__ volatile(
      "syscall\n\t"
      "test %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      "xor %%ebp, %%ebp\n\t"
      "pop %%rax\n\t"
      "pop %%rdi\n\t"
      "call *%%rax\n\t"
      "mov %%eax, %%edi\n\t"
      "mov %[exit], %%eax\n\t"
      "syscall\n\t"
      "hlt\n\t"
      "1:\n\t"
      : "=a"(ret)
      : "0"(static_cast<long>(SYS_clone)), "D"(flags), "S"(sp), "d"(0L), "r"(r10), "r"(r8), [exit] "i"(SYS_exit_group)
      : "rcx", "r11", "memory");
  return ret;
#elif defined(__aarch64__)
  void** sp = reinterpret_cast<void**>(stack_top) - 2;
  sp[0] = reinterpret_cast<void*>(fn);
  sp[1] = arg;
  register long x8 __asm__("x8") = SYS_clone;
  register long x0 __asm__("x0") = static_cast<long>(flags);
  register long x1 __asm__("x1") = reinterpret_cast<long>(sp);
  register long x2 __asm__("x2") = 0;  // parent_tid
  register long x3 __asm__("x3") = 0;  // tls
  register long x4 __asm__("x4") = 0;  // child_tid
  __asm__ volatile(
      "svc #0\n\t"
      "cbnz x0, 1f\n\t"
      "ldp x1, x0, [sp], #16\n\t"
      "mov x29, xzr\n\t"
      "mov x30, xzr\n\t"
      "blr x1\n\t"
      "mov x8, %[exit]\n\t"
      "svc #0\n\t"
      "1:\n\t"
      : "+r"(x0)
      : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), [exit] "i"(SYS_exit_group)
      : "memory");
  return x0;
#endif
}

// What passes between the program, the reaper and the guard on their socket (one message
// a packet).
struct Notice {
  int kind;
  int code;   // for kExited: the si_code of the command's end
  int value;  // the pid, the errno, or the exit code or signal
};
constexpr int kStarted = 'S', kFailed = 'F', kExited = 'X';  // from reaper and guard
constexpr int kEnd = 'E', kRelease = 'R';                    // from the program

// Lives as long as the stacks: the guard says there which process the command is, so that
// the reaper can tell the command's end when it is the one that reaps it.
struct Shared {
  volatile int command;
};

// The kernel's own layout of a signal action (x86-64 and arm64 alike).
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long long mask;
};

// Everything the start needs, made ready by the program, which waits until the command has
// started (or failed to): read by the reaper until it starts the guard, and by the guard
// until it reports the start.
struct Start {
  int ctl = -1;                     // the reaper's end of the socket
  int in = -1, out = -1, err = -1;  // pipe ends to become 0, 1 and 2, by the modes
  Stdin in_mode = Stdin::Null;
  Sink out_mode = Sink::Pipe, err_mode = Sink::Pipe;
  int fd3 = -1;
  const char* cwd = nullptr;
  const char* const* paths = nullptr;  // where to look for the program, in order, null-ended
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  Shared* shared = nullptr;
  char* guard_stack_top = nullptr;
  int link = -1;           // the guard's end of the pipe only the reaper writes to
  int link_writer = -1;    // the reaper's end
  volatile int error = 0;  // set by the command's child when it cannot start the program
};

FRIM_RAW_INLINE void say(int ctl, int kind, int code, int value) {
  Notice n;
  n.kind = kind;
  n.code = code;
  n.value = value;
  sys(SYS_sendto, ctl, reinterpret_cast<long>(&n), sizeof n, MSG_NOSIGNAL, 0, 0);
}

FRIM_RAW_INLINE long put_fd(int from, int to) {
  if (from == to) return sys(SYS_fcntl, to, F_SETFD, 0);
  return sys(SYS_dup3, from, to, 0);
}

FRIM_RAW_INLINE long put_null(int to, int flags) {
  long fd = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), flags | O_CLOEXEC, 0);
  if (fd < 0) return fd;
  long rc = put_fd(static_cast<int>(fd), to);
  if (fd != to) sys(SYS_close, fd);
  return rc;
}

// The command's own child, between its clone and its exec (the guard waits meanwhile).
// Every signal is blocked; the program's handlers are reset before they are unblocked, so
// none can run in it.
FRIM_RAW int command_main(void* arg) {
  auto* s = static_cast<Start*>(arg);
  for (int sig = 1; sig < 65; ++sig) {
    KernelSigaction old;
    old.handler = nullptr;
    if (sys(SYS_rt_sigaction, sig, 0, reinterpret_cast<long>(&old), 8) != 0) continue;
    bool ours = old.handler != reinterpret_cast<void*>(SIG_IGN) && old.handler != reinterpret_cast<void*>(SIG_DFL);
    if (ours || sig == SIGPIPE || sig == SIGXFSZ) {
      KernelSigaction dfl;
      dfl.handler = reinterpret_cast<void*>(SIG_DFL);
      dfl.flags = 0;
      dfl.restorer = nullptr;
      dfl.mask = 0;
      sys(SYS_rt_sigaction, sig, reinterpret_cast<long>(&dfl), 0, 8);
    }
  }
  long rc = sys(SYS_setpgid, 0, 0);
  if (rc >= 0 && s->in_mode == Stdin::Pipe) rc = put_fd(s->in, 0);
  if (rc >= 0 && s->in_mode == Stdin::Null) rc = put_null(0, O_RDONLY);
  if (rc >= 0 && s->out_mode == Sink::Pipe) rc = put_fd(s->out, 1);
  if (rc >= 0 && s->out_mode == Sink::Null) rc = put_null(1, O_WRONLY);
  if (rc >= 0 && s->err_mode == Sink::Pipe) rc = put_fd(s->err, 2);
  if (rc >= 0 && s->err_mode == Sink::Null) rc = put_null(2, O_WRONLY);
  if (rc >= 0 && s->fd3 >= 0) rc = put_fd(s->fd3, 3);
  if (rc >= 0 && s->cwd) rc = sys(SYS_chdir, reinterpret_cast<long>(s->cwd));
  if (rc < 0) {
    s->error = static_cast<int>(-rc);
    sys(SYS_exit_group, 127);
  }
  unsigned long long none = 0;
  sys(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&none), 0, 8);
  // As execvp: an entry of PATH without the program is passed over, and EACCES is kept for
  // the answer if nothing else starts.
  int error = ENOENT;
  bool denied = false;
  for (const char* const* p = s->paths; *p; ++p) {
    error = static_cast<int>(
        -sys(SYS_execve, reinterpret_cast<long>(*p), reinterpret_cast<long>(s->argv), reinterpret_cast<long>(s->envp)));
    if (error == EACCES) denied = true;
    if (error != ENOENT && error != ENOTDIR && error != EACCES && error != ELOOP && error != ENAMETOOLONG &&
        error != ESTALE && error != ENODEV && error != ETIMEDOUT)
      break;
  }
  s->error = denied && (error == ENOENT || error == ENOTDIR) ? EACCES : error;
  sys(SYS_exit_group, 127);
  return 127;
}

FRIM_RAW_INLINE long wait_any(siginfo_t* info, int options) {
  info->si_pid = 0;
  return sys(SYS_waitid, P_ALL, 0, reinterpret_cast<long>(info), options | __WALL, 0);
}

// Reaps every child that has ended, telling the program of the command's end. False once
// there is no child left, ended or not.
FRIM_RAW_INLINE bool reap_ended(int ctl, Shared* shared, int* guard_ended, int guard) {
  for (;;) {
    siginfo_t info;
    long rc = wait_any(&info, WEXITED | WNOHANG);
    if (rc == -EINTR) continue;
    if (rc < 0) return false;
    if (info.si_pid == 0) return true;
    if (info.si_pid == shared->command) {
      say(ctl, kExited, info.si_code, info.si_status);
      shared->command = -1;  // its number is free now: a later process may get it
    }
    if (guard_ended && info.si_pid == guard) *guard_ended = 1;
  }
}

FRIM_RAW_INLINE void drain(int sigfd) {
  char buf[1024];
  while (sys(SYS_read, sigfd, reinterpret_cast<long>(buf), sizeof buf) > 0) {
  }
}

// Sends SIGKILL to every child of this process, dead or alive. A child stays ours, and its
// number with it, until we reap it, which this does not: every number it signals is a child.
FRIM_RAW int kill_children() {
  long fd = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/proc/thread-self/children"), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  int killed = 0;
  long pid = 0;
  bool in_number = false;
  char buf[4096];
  for (;;) {
    long n = sys(SYS_read, fd, reinterpret_cast<long>(buf), sizeof buf);
    if (n == -EINTR) continue;
    if (n <= 0) break;
    for (long i = 0; i < n; ++i) {
      char c = buf[i];
      if (c >= '0' && c <= '9') {
        pid = pid * 10 + (c - '0');
        in_number = true;
      } else if (in_number) {
        sys(SYS_kill, pid, SIGKILL);
        ++killed;
        pid = 0;
        in_number = false;
      }
    }
  }
  if (in_number) {
    sys(SYS_kill, pid, SIGKILL);
    ++killed;
  }
  sys(SYS_close, fd);
  return killed;
}

// Kills until no child is left. A killed child's children come to us (we are their
// subreaper) and are killed in the next round; one that has ended is reaped at once.
FRIM_RAW void end_all(int ctl, Shared* shared, int sigfd) {
  for (;;) {
    kill_children();
    if (!reap_ended(ctl, shared, nullptr, -1)) return;
    pollfd p;
    p.fd = sigfd;
    p.events = POLLIN;
    p.revents = 0;
    timespec wait;
    wait.tv_sec = 0;
    wait.tv_nsec = 10'000'000;  // orphans that come back do not signal us: look again soon
    sys(SYS_ppoll, reinterpret_cast<long>(&p), 1, reinterpret_cast<long>(&wait), 0, 8);
    drain(sigfd);
  }
}

FRIM_RAW_INLINE long child_signal_fd() {
  unsigned long long mask = 1ull << (SIGCHLD - 1);
  return sys(SYS_signalfd4, -1, reinterpret_cast<long>(&mask), 8, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Waits for news on `p[0]` or for an ended child. Without a signal descriptor, children are
// looked at every 50 ms instead.
FRIM_RAW_INLINE void wait_for(pollfd* p, long sigfd) {
  timespec every;
  every.tv_sec = 0;
  every.tv_nsec = 50'000'000;
  sys(SYS_ppoll, reinterpret_cast<long>(p), sigfd >= 0 ? 2 : 1, sigfd >= 0 ? 0 : reinterpret_cast<long>(&every), 0, 8);
}

FRIM_RAW_INLINE void close_if_open(int fd) {
  if (fd >= 0) sys(SYS_close, fd);
}

FRIM_RAW int guard_main(void* arg) {
  auto* s = static_cast<Start*>(arg);
  // What stays of the start once it is reported (the program then frees it).
  const int ctl = s->ctl, link = s->link;
  Shared* const shared = s->shared;
  sys(SYS_close, s->link_writer);
  sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  const long sigfd = child_signal_fd();
  // The command's child runs on this, the guard waiting until its exec.
  alignas(16) char command_stack[32 * 1024];
  long command = raw_clone(CLONE_VM | CLONE_VFORK | SIGCHLD, command_stack + sizeof command_stack, command_main, s);
  if (command < 0) {
    say(ctl, kFailed, 0, static_cast<int>(-command));
    return 0;
  }
  if (int e = s->error) {
    siginfo_t info;
    sys(SYS_waitid, P_PID, command, reinterpret_cast<long>(&info), WEXITED, 0);
    say(ctl, kFailed, 0, e);
    return 0;
  }
  shared->command = static_cast<int>(command);
  close_if_open(s->in);
  close_if_open(s->out);
  close_if_open(s->err);
  close_if_open(s->fd3);
  say(ctl, kStarted, 0, static_cast<int>(command));
  for (;;) {
    reap_ended(ctl, shared, nullptr, -1);
    pollfd p[2];
    p[0].fd = link;
    p[0].events = POLLIN;
    p[0].revents = 0;
    p[1].fd = static_cast<int>(sigfd);
    p[1].events = POLLIN;
    p[1].revents = 0;
    wait_for(p, sigfd);
    if (p[0].revents) {
      char what = 0;
      long n = sys(SYS_read, link, reinterpret_cast<long>(&what), 1);
      if (n == -EINTR || n == -EAGAIN) continue;
      if (n == 1 && what == kRelease) return 0;
      // The reaper is gone: killed by the command, say. Nobody else will end the tree.
      end_all(ctl, shared, static_cast<int>(sigfd));
      return 0;
    }
    if (sigfd >= 0) drain(static_cast<int>(sigfd));
  }
}

// Closes every descriptor of the program the reaper got a copy of, but those in `keep`:
// held by a reaper, another command's pipe would never reach its end. Standard input,
// output and error become /dev/null unless the command is to inherit them.
FRIM_RAW_INLINE void keep_only(const Start* s) {
  int keep[5] = {s->ctl, s->in, s->out, s->err, s->fd3};
  for (int i = 1; i < 5; ++i)
    for (int j = i; j > 0 && keep[j - 1] > keep[j]; --j) {
      int t = keep[j];
      keep[j] = keep[j - 1];
      keep[j - 1] = t;
    }
  const bool inherit[3] = {s->in_mode == Stdin::Inherit, s->out_mode == Sink::Inherit, s->err_mode == Sink::Inherit};
  long null = sys(SYS_openat, AT_FDCWD, reinterpret_cast<long>("/dev/null"), O_RDWR | O_CLOEXEC, 0);
  for (int fd = 0; fd < 3; ++fd) {
    bool kept = inherit[fd];
    for (int k : keep) kept |= k == fd;
    if (!kept && null >= 0 && null != fd) sys(SYS_dup3, null, fd, 0);
  }
  if (null > 2) sys(SYS_close, null);
  unsigned int from = 3;
  for (int k : keep) {
    if (k < static_cast<int>(from)) continue;
    if (static_cast<unsigned int>(k) > from) sys(SYS_close_range, from, static_cast<unsigned int>(k) - 1, 0);
    from = static_cast<unsigned int>(k) + 1;
  }
  if (sys(SYS_close_range, from, ~0u, 0) != 0)
    for (unsigned int fd = from; fd < 65536; ++fd) sys(SYS_close, fd);
}

FRIM_RAW int reaper_main(void* arg) {
  auto* s = static_cast<Start*>(arg);
  keep_only(s);
  // Zombies must wait for us: an ignored SIGCHLD would let the kernel reap them, and their
  // numbers could go to strangers while we still signal them.
  KernelSigaction dfl;
  dfl.handler = reinterpret_cast<void*>(SIG_DFL);
  dfl.flags = 0;
  dfl.restorer = nullptr;
  dfl.mask = 0;
  sys(SYS_rt_sigaction, SIGCHLD, reinterpret_cast<long>(&dfl), 0, 8);
  const int ctl = s->ctl;
  Shared* const shared = s->shared;
  const int in = s->in, out = s->out, err = s->err, fd3 = s->fd3;
  if (long rc = sys(SYS_prctl, PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); rc < 0) {
    say(ctl, kFailed, 0, static_cast<int>(-rc));
    return 0;
  }
  int link[2];
  if (long rc = sys(SYS_pipe2, reinterpret_cast<long>(link), O_CLOEXEC); rc < 0) {
    say(ctl, kFailed, 0, static_cast<int>(-rc));
    return 0;
  }
  s->link = link[0];
  s->link_writer = link[1];
  // From here on the start belongs to the guard.
  long guard = raw_clone(CLONE_VM | SIGCHLD, s->guard_stack_top, guard_main, s);
  if (guard < 0) {
    say(ctl, kFailed, 0, static_cast<int>(-guard));
    return 0;
  }
  sys(SYS_close, link[0]);
  close_if_open(in);
  close_if_open(out);
  close_if_open(err);
  close_if_open(fd3);
  const long sigfd = child_signal_fd();
  for (;;) {
    int guard_ended = 0;
    reap_ended(ctl, shared, &guard_ended, static_cast<int>(guard));
    if (guard_ended) {
      // Killed by the command, or failed to start it.
      end_all(ctl, shared, static_cast<int>(sigfd));
      return 0;
    }
    pollfd p[2];
    p[0].fd = ctl;
    p[0].events = POLLIN;
    p[0].revents = 0;
    p[1].fd = static_cast<int>(sigfd);
    p[1].events = POLLIN;
    p[1].revents = 0;
    wait_for(p, sigfd);
    if (p[0].revents) {
      Notice n;
      n.kind = 0;
      long got = sys(SYS_recvfrom, ctl, reinterpret_cast<long>(&n), sizeof n, MSG_DONTWAIT, 0, 0);
      if (got == -EINTR || got == -EAGAIN) continue;
      if (got == static_cast<long>(sizeof n) && n.kind == kRelease) {
        char what = static_cast<char>(kRelease);
        sys(SYS_write, link[1], reinterpret_cast<long>(&what), 1);
        siginfo_t info;
        while (sys(SYS_waitid, P_PID, guard, reinterpret_cast<long>(&info), WEXITED | __WALL, 0) == -EINTR) {
        }
        return 0;
      }
      // An end asked for, or the program gone.
      end_all(ctl, shared, static_cast<int>(sigfd));
      return 0;
    }
    if (sigfd >= 0) drain(static_cast<int>(sigfd));
  }
}

constexpr std::size_t kReaperStack = 64 * 1024;
constexpr std::size_t kGuardStack = 128 * 1024;  // the command's child runs on 32 KiB of it

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

// The program's PATH, searched as posix_spawnp does.
std::vector<std::string> candidates(const std::string& program) {
  std::vector<std::string> paths;
  if (program.find('/') != std::string::npos) {
    paths.push_back(program);
    return paths;
  }
  const char* path = ::getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  for (;;) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    paths.push_back(dir.empty() ? program : dir + "/" + program);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return paths;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits for the socket to close (reaper and guard have left our memory by then: a process
// drops its memory before its descriptors), reaps the reaper and frees the stacks.
void wait_out(int ctl, pid_t reaper, void* stacks, std::size_t size, int patience_ms, bool& closed) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  while (!closed) {
    int left = patience_ms < 0 ? -1
                               : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      until - std::chrono::steady_clock::now())
                                                      .count());
    if (patience_ms >= 0 && left <= 0) return;
    pollfd p{ctl, POLLIN, 0};
    int r = ::poll(&p, 1, left);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    Notice n;
    ssize_t got = ::recv(ctl, &n, sizeof n, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) closed = true;
  }
  int st;
  while (::waitpid(reaper, &st, 0) < 0 && errno == EINTR) {
  }
  ::munmap(stacks, size);
}

// Reapers whose end nobody waits for any more (a storm still being killed, a release under
// load), all watched by one thread that lives as long as the process: when a socket closes,
// its reaper is reaped and its stacks freed.
class Waiter {
 public:
  static Waiter& get() {
    static Waiter* waiter = new Waiter;  // never destroyed: its thread may still wait
    return *waiter;
  }

  void add(int ctl, pid_t reaper, void* stacks, std::size_t size) {
    std::lock_guard lock(mu_);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = ctl;
    if (epoll_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, ctl, &ev) != 0) {
      // Without a watcher the stacks stay: freed under a live reaper they would be its end.
      ::close(ctl);
      return;
    }
    waiting_[ctl] = Entry{reaper, stacks, size};
  }

 private:
  struct Entry {
    pid_t reaper;
    void* stacks;
    std::size_t size;
  };

  Waiter() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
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
    for (;;) {
      int n = ::epoll_wait(epoll_, ready, 64, -1);
      if (n < 0 && errno != EINTR) return;
      for (int i = 0; i < n; ++i) {
        int ctl = ready[i].data.fd;
        Notice notice;
        ssize_t got = ::recv(ctl, &notice, sizeof notice, MSG_DONTWAIT);
        if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN))) continue;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, ctl, nullptr);
        Entry e;
        {
          std::lock_guard lock(mu_);
          e = waiting_[ctl];
          waiting_.erase(ctl);
        }
        bool closed = true;
        wait_out(ctl, e.reaper, e.stacks, e.size, -1, closed);
        ::close(ctl);
      }
    }
  }

  int epoll_;
  std::mutex mu_;
  std::unordered_map<int, Entry> waiting_;
};

ExitStatus decode(const Notice& n) {
  ExitStatus s;
  if (n.code == CLD_EXITED)
    s.code = n.value;
  else if (n.code == CLD_KILLED || n.code == CLD_DUMPED)
    s.signal = n.value;
  return s;
}

}  // namespace

std::expected<ReapedChild, int> ReapedChild::spawn(const Options& opts) {
  if (opts.argv.empty()) return std::unexpected(EINVAL);
  struct Pipe {
    UniqueFd read, write;
  };
  Pipe in, out, err;
  auto make_pipe = [](Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    p.read.reset(fds[0]);
    p.write.reset(fds[1]);
    return true;
  };
  if (opts.stdin_mode == Stdin::Pipe && !make_pipe(in)) return std::unexpected(errno);
  if ((opts.stdout_mode == Sink::Pipe && !make_pipe(out)) || (opts.stderr_mode == Sink::Pipe && !make_pipe(err)))
    return std::unexpected(errno);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return std::unexpected(errno);
  UniqueFd ours(pair[0]), theirs(pair[1]);

  std::vector<char*> argv;
  for (const auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = detail::child_environment(opts.env_set);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> paths = candidates(opts.argv[0]);
  std::vector<const char*> path_ptrs;
  for (const auto& p : paths) path_ptrs.push_back(p.c_str());
  path_ptrs.push_back(nullptr);

  // The shared page, then each stack above a page nothing may touch.
  const std::size_t page = page_size();
  const std::size_t size = page + page + kReaperStack + page + kGuardStack;
  void* stacks = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stacks == MAP_FAILED) return std::unexpected(errno);
  char* base = static_cast<char*>(stacks);
  ::mprotect(base + page, page, PROT_NONE);
  ::mprotect(base + 2 * page + kReaperStack, page, PROT_NONE);
  auto* shared = new (base) Shared{-1};

  Start start;
  start.ctl = theirs.get();
  start.in = in.read.get();
  start.out = out.write.get();
  start.err = err.write.get();
  start.in_mode = opts.stdin_mode;
  start.out_mode = opts.stdout_mode;
  start.err_mode = opts.stderr_mode;
  start.fd3 = opts.fd3;
  start.cwd = opts.cwd ? opts.cwd->c_str() : nullptr;
  start.paths = path_ptrs.data();
  start.argv = argv.data();
  start.envp = envp.data();
  start.shared = shared;
  start.guard_stack_top = base + size;

  // Started with every signal blocked, which reaper and guard keep: no handler of ours can
  // run in them, and only SIGKILL (or SIGSTOP) reaches them.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  long pid = raw_clone(CLONE_VM | SIGCHLD, base + 2 * page + kReaperStack, reaper_main, &start);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    ::munmap(stacks, size);
    return std::unexpected(static_cast<int>(-pid));
  }
  theirs.reset();
  in.read.reset();
  out.write.reset();
  err.write.reset();

  ReapedChild c;
  c.reaper_ = static_cast<pid_t>(pid);
  c.ctl_ = ours.release();
  c.stacks_ = stacks;
  c.stacks_size_ = size;
  // The first word is the start's: the command's number, or why it could not start.
  int error = ECHILD;
  for (;;) {
    Notice n;
    ssize_t got = ::recv(c.ctl_, &n, sizeof n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got == static_cast<ssize_t>(sizeof n) && n.kind == kStarted) {
      c.command_ = n.value;
      error = 0;
    } else if (got == static_cast<ssize_t>(sizeof n) && n.kind == kFailed) {
      error = n.value;
    } else if (got == 0) {
      c.closed_ = true;
    }
    break;
  }
  if (error != 0) {
    c.finish(-1);
    return std::unexpected(error);
  }
  c.in_ = in.write.release();
  c.out_ = out.read.release();
  c.err_ = err.read.release();
  return c;
}

ReapedChild::ReapedChild(ReapedChild&& o) noexcept { *this = std::move(o); }

ReapedChild& ReapedChild::operator=(ReapedChild&& o) noexcept {
  if (this != &o) {
    drop();
    reaper_ = std::exchange(o.reaper_, -1);
    command_ = std::exchange(o.command_, -1);
    ctl_ = std::exchange(o.ctl_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    stacks_ = std::exchange(o.stacks_, nullptr);
    stacks_size_ = std::exchange(o.stacks_size_, 0);
    status_ = std::exchange(o.status_, std::nullopt);
    closed_ = std::exchange(o.closed_, false);
  }
  return *this;
}

ReapedChild::~ReapedChild() { drop(); }

void ReapedChild::drop() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (reaper_ > 0) {
    Notice n{kEnd, 0, 0};
    if (!closed_) (void)::send(ctl_, &n, sizeof n, MSG_NOSIGNAL | MSG_DONTWAIT);
    finish(0);
  }
}

void ReapedChild::close_stdin() { close_fd(in_); }

bool ReapedChild::read_notices(bool block) {
  while (!closed_) {
    Notice n;
    ssize_t got = ::recv(ctl_, &n, sizeof n, block ? 0 : MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    if (got <= 0) {
      closed_ = true;
      break;
    }
    if (got == static_cast<ssize_t>(sizeof n) && n.kind == kExited) status_ = decode(n);
    block = false;
  }
  return false;
}

std::optional<ExitStatus> ReapedChild::try_wait() {
  if (!status_ && reaper_ > 0) read_notices(false);
  // Reaper and guard gone without a word of the command: both were killed, and the command
  // went to init. It is not ours to wait for any more.
  if (!status_ && closed_) status_ = ExitStatus{};
  return status_;
}

ExitStatus ReapedChild::wait() {
  while (!status_ && reaper_ > 0 && !closed_) read_notices(true);
  if (!status_) status_ = ExitStatus{};
  return *status_;
}

ExitStatus ReapedChild::end() {
  if (reaper_ > 0) {
    Notice n{kEnd, 0, 0};
    if (!closed_) (void)::send(ctl_, &n, sizeof n, MSG_NOSIGNAL | MSG_DONTWAIT);
    finish(2000);
  }
  if (!status_) status_ = ExitStatus{.code = std::nullopt, .signal = SIGKILL};
  return *status_;
}

void ReapedChild::release() {
  if (reaper_ <= 0) return;
  Notice n{kRelease, 0, 0};
  if (!closed_) (void)::send(ctl_, &n, sizeof n, MSG_NOSIGNAL | MSG_DONTWAIT);
  finish(100);
}

void ReapedChild::finish(int patience_ms) {
  if (reaper_ <= 0) return;
  // Read here first, so that the command's end is known to the caller if it comes in time.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  while (!closed_) {
    int left = patience_ms < 0 ? -1
                               : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      until - std::chrono::steady_clock::now())
                                                      .count());
    if (patience_ms >= 0 && left <= 0) break;
    pollfd p{ctl_, POLLIN, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) break;
    read_notices(false);
  }
  const int ctl = std::exchange(ctl_, -1);
  const pid_t reaper = std::exchange(reaper_, -1);
  void* stacks = std::exchange(stacks_, nullptr);
  const std::size_t size = std::exchange(stacks_size_, 0);
  bool closed = closed_;
  if (closed) {
    wait_out(ctl, reaper, stacks, size, -1, closed);
    ::close(ctl);
    return;
  }
  // A storm takes its time to end: the answer does not wait for it.
  Waiter::get().add(ctl, reaper, stacks, size);
}

}  // namespace frim::process
