#include "util/process_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace frim::process {

struct Tree::State {
  pid_t root = -1;
  unsigned long long root_start = 0;
  std::unordered_map<pid_t, unsigned long long> members;  // number -> start time
  std::uint64_t found = 0;                                // how many were ever added
  // Since when (a start time) this has been the only tree followed; the largest value
  // while it is not.
  unsigned long long alone_since = kNever;
  static constexpr unsigned long long kNever = ~0ull;
};

namespace {

struct Stat {
  char state = '?';
  pid_t ppid = -1;
  pid_t pgrp = -1;
  unsigned long long start = 0;  // clock ticks after boot
};

std::string read_small(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<Stat> read_stat(pid_t pid) {
  std::string text = read_small("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may hold anything, a ")" too: the fields start after the last.
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(text).substr(close + 1);
  while (!rest.empty()) {
    auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    auto end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
  // cutime cstime priority nice num_threads itrealvalue starttime
  if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
  Stat s;
  s.state = fields[0][0];
  s.ppid = static_cast<pid_t>(std::strtol(std::string(fields[1]).c_str(), nullptr, 10));
  s.pgrp = static_cast<pid_t>(std::strtol(std::string(fields[2]).c_str(), nullptr, 10));
  s.start = std::strtoull(std::string(fields[19]).c_str(), nullptr, 10);
  return s;
}

// Now, in the unit of a process's start time.
unsigned long long now_ticks() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  const auto hz = static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK));
  return static_cast<unsigned long long>(ts.tv_sec) * hz +
         static_cast<unsigned long long>(ts.tv_nsec) * hz / 1'000'000'000ull;
}

bool gone(const Stat& s) { return s.state == 'Z' || s.state == 'X' || s.state == 'x'; }

// The children of every thread of `pid`: a child belongs to the thread that started it.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string list = read_small(tasks + "/" + e->d_name + "/children");
    const char* p = list.c_str();
    for (char* end;; p = end) {
      long v = std::strtol(p, &end, 10);
      if (end == p) break;
      out.push_back(static_cast<pid_t>(v));
    }
  }
  ::closedir(dir);
  return out;
}

struct Spawns {
  std::mutex mu;
  std::unordered_map<pid_t, int> owned;
};
Spawns& spawns() {
  static auto* s = new Spawns;  // never destroyed: the reaper may use it at exit
  return *s;
}

bool owned(pid_t pid) { return spawns().owned.contains(pid); }

struct Trees {
  std::mutex mu;
  std::vector<Tree::State*> live;
  int starting = 0;  // followed processes started whose trees are not made yet
};
Trees& trees() {
  static auto* t = new Trees;
  return *t;
}

// Reaps the orphans that came back to us and ended. Our own children are left to
// whoever waits for them: those started here wait themselves (they are noted), and
// those of the toolkit and the web engine (GLib watches them) are in our process group,
// which nothing started here is: every child of ours gets a group of its own.
class Reaper {
 public:
  static Reaper& get() {
    static auto* r = new Reaper;
    return *r;
  }
  void start() {
    std::lock_guard lock(mu_);
    if (started_) return;
    std::thread([this] { run(); }).detach();
    started_ = true;
  }
  // A child was started or has ended: orphans may follow.
  void kick() {
    std::lock_guard lock(mu_);
    if (!started_ || !idle_) return;
    kicked_ = true;
    cv_.notify_one();
  }

 private:
  void run() {
    bool busy = true;
    for (;;) {
      {
        std::unique_lock lock(mu_);
        // While anything of ours runs, an orphan may come back at any moment; with
        // nothing running the helper sleeps until something starts.
        idle_ = !busy;
        if (busy)
          cv_.wait_for(lock, std::chrono::seconds(1), [&] { return kicked_; });
        else
          cv_.wait(lock, [&] { return kicked_; });
        kicked_ = false;
        idle_ = false;
      }
      busy = scan();
    }
  }

  // True while children of ours other than the toolkit's run.
  static bool scan() {
    const pid_t self = ::getpid(), group = ::getpgrp();
    bool busy = false;
    auto kids = children_of(self);
    std::lock_guard lock(spawns().mu);
    for (pid_t kid : kids) {
      if (owned(kid)) {
        busy = true;
        continue;
      }
      auto st = read_stat(kid);
      if (!st || st->ppid != self || st->pgrp == group) continue;
      busy = true;
      // A zombie keeps its number until reaped, so this waits for exactly the one read.
      if (st->state == 'Z') {
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(kid), &info, WEXITED | WNOHANG);
      }
    }
    return busy;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false, idle_ = false, kicked_ = false;
};

}  // namespace

void become_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return;
  Reaper::get().start();
}

namespace detail {

std::unique_lock<std::mutex> lock_spawns() { return std::unique_lock(spawns().mu); }

void note_spawned(pid_t pid) {
  ++spawns().owned[pid];
  Reaper::get().kick();
}

void note_reaped(pid_t pid) {
  {
    std::lock_guard lock(spawns().mu);
    auto it = spawns().owned.find(pid);
    if (it != spawns().owned.end() && --it->second <= 0) spawns().owned.erase(it);
  }
  Reaper::get().kick();
}

}  // namespace detail

Tree::Tree(pid_t root) : state_(std::make_shared<State>()) {
  state_->root = root;
  if (auto st = read_stat(root)) {
    state_->root_start = st->start;
    state_->members.emplace(root, st->start);
  }
  std::lock_guard lock(trees().mu);
  auto& live = trees().live;
  for (State* other : live) other->alone_since = State::kNever;
  state_->alone_since = live.empty() && trees().starting == 0 ? state_->root_start : State::kNever;
  live.push_back(state_.get());
}

// The tree left alone claims only orphans that start from the next tick on: one that started
// before may be a background job of a tree that ended, or of a process just started whose
// tree was not made yet.
static void after_a_tree_left() {
  auto& live = trees().live;
  if (live.size() == 1 && trees().starting == 0) live.front()->alone_since = now_ticks() + 1;
}

TreeStart::TreeStart() {
  std::lock_guard lock(trees().mu);
  ++trees().starting;
  for (Tree::State* other : trees().live) other->alone_since = Tree::State::kNever;
}

TreeStart::~TreeStart() {
  std::lock_guard lock(trees().mu);
  --trees().starting;
  after_a_tree_left();
}

Tree::~Tree() {
  if (!state_) return;  // moved from
  std::lock_guard lock(trees().mu);
  auto& live = trees().live;
  std::erase(live, state_.get());
  after_a_tree_left();
}

void Tree::update() {
  State& s = *state_;
  if (s.root_start == 0) return;  // the root had gone before the first look
  const pid_t self = ::getpid(), group = ::getpgrp();
  {
    // An orphan nobody has seen before belongs to this tree when it started while this
    // was the only tree followed.
    std::lock_guard lock(trees().mu);
    if (s.alone_since != State::kNever) {
      auto kids = children_of(self);
      std::lock_guard spawned(spawns().mu);
      for (pid_t kid : kids) {
        if (s.members.contains(kid) || owned(kid)) continue;
        auto st = read_stat(kid);
        if (!st || gone(*st) || st->ppid != self || st->pgrp == group || st->start < s.alone_since) continue;
        s.members.emplace(kid, st->start);
        ++s.found;
      }
    }
  }
  std::vector<pid_t> todo;
  for (const auto& [pid, start] : s.members) todo.push_back(pid);
  while (!todo.empty()) {
    pid_t pid = todo.back();
    todo.pop_back();
    // Walk only a process that is still the one seen: its number may have been reused.
    // One that has ended is forgotten (a long build sees thousands come and go).
    auto st = read_stat(pid);
    if (!st || st->start != s.members[pid] || gone(*st)) {
      s.members.erase(pid);
      continue;
    }
    for (pid_t kid : children_of(pid)) {
      if (s.members.contains(kid)) continue;
      auto ks = read_stat(kid);
      if (!ks || ks->ppid != pid) continue;
      s.members.emplace(kid, ks->start);
      ++s.found;
      todo.push_back(kid);
    }
  }
}

void Tree::end() {
  State& s = *state_;
  // Each process is sent SIGSTOP until all are stopped and looking again finds no new
  // one: then none of them can start another, and the kills leave nothing behind.
  using namespace std::chrono;
  const auto give_up = steady_clock::now() + milliseconds(500);
  for (;;) {
    const std::uint64_t before = s.found;
    update();
    bool all_stopped = true;
    for (const auto& [pid, start] : s.members) {
      auto st = read_stat(pid);
      if (!st || st->start != start || gone(*st) || st->state == 'T' || st->state == 't') continue;
      ::kill(pid, SIGSTOP);
      all_stopped = false;
    }
    if ((all_stopped && s.found == before) || steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(milliseconds(1));
  }
  for (const auto& [pid, start] : s.members) {
    auto st = read_stat(pid);
    if (st && st->start == start && !gone(*st)) ::kill(pid, SIGKILL);
  }
}

std::expected<FollowedChild, int> spawn_followed(Options opts) {
  opts.subreaper = true;
  // Held until the tree is made: see TreeStart.
  TreeStart starting;
  auto spawned = Child::spawn(opts);
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = spawned->pid();
  return FollowedChild{std::move(*spawned), Tree(pid)};
}

}  // namespace frim::process
