#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support.hpp"
#include "support/processes.hpp"
#include "workspace/shell_runner.hpp"

namespace frim::workspace {
namespace {

using testing::call_err;
using testing::call_ok;
using testing::TempDir;

// The shells run with an empty home: a login shell reads the user's start-up files, and
// one killed at a deadline in the middle of them can leave their locks behind (pyenv's
// rehash lock stalls every later login shell for a minute).
testing::InvokeOptions quiet(testing::InvokeOptions o = {}) {
  static TempDir home;
  bool has_home = false;
  for (const auto& [k, v] : o.env) has_home |= k == "HOME";
  for (const auto& k : o.unset_env) has_home |= k == "HOME";
  if (!has_home) o.env.emplace_back("HOME", home.path());
  return o;
}

Json run(const std::string& cwd, const std::string& command, std::optional<Json> timeout = std::nullopt,
         const testing::InvokeOptions& o = {}) {
  Json args = {{"cwd", cwd}, {"command", command}};
  if (timeout) args["timeoutMs"] = *timeout;
  return call_ok("run_shell_command", args, quiet(o));
}

TEST(RunShellCommand, ExitCodesAndSignals) {
  TempDir t;
  Json r = run(t.path(), "exit 3");
  EXPECT_EQ(r["command"], "exit 3");
  EXPECT_EQ(r["cwd"], t.path());
  EXPECT_TRUE(r["cwdFallbackWarning"].is_null());
  EXPECT_EQ(r["stdout"], "");
  EXPECT_EQ(r["stderr"], "");
  EXPECT_EQ(r["exitCode"], 3);
  EXPECT_TRUE(r["durationMs"].is_number_unsigned());
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"command", "cwd", "cwdFallbackWarning", "stdout", "stderr", "exitCode",
                                            "durationMs"}));

  Json killed = run(t.path(), "echo before; kill -9 $$");
  EXPECT_EQ(killed["exitCode"], -1);
  EXPECT_EQ(killed["stdout"], "before\n");
  EXPECT_EQ(killed["stderr"], "");
}

TEST(RunShellCommand, TimeOutNotice) {
  TempDir t;
  auto start = std::chrono::steady_clock::now();
  Json r = run(t.path(), "sleep 5", 1000);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_EQ(r["exitCode"], -1);
  EXPECT_EQ(r["stderr"], "[frim] Command timed out after 1000ms and was terminated.");
  EXPECT_GE(r["durationMs"].get<std::uint64_t>(), 1000u);

  Json with_err = run(t.path(), "echo oops >&2; sleep 5", 300);
  EXPECT_EQ(with_err["stderr"], "oops\n\n[frim] Command timed out after 300ms and was terminated.");

  Json zero = run(t.path(), "sleep 1", 0);
  EXPECT_EQ(zero["exitCode"], -1);
  EXPECT_EQ(zero["stderr"], "[frim] Command timed out after 0ms and was terminated.");

  EXPECT_EQ(timeout_notice(kDefaultShellTimeoutMs), "[frim] Command timed out after 120000ms and was terminated.");
}

TEST(RunShellCommand, HugeTimeoutSaturates) {
  TempDir t;
  Json r = run(t.path(), "echo ok", Json(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(r["exitCode"], 0);
  EXPECT_EQ(r["stdout"], "ok\n");
}

TEST(RunShellCommand, KillsTheWholeGroupAtTheDeadline) {
  TempDir t;
  const std::string pidfile = t / "bg.pid";
  Json r = run(t.path(), "sleep 60 & echo $! > bg.pid; wait", 500);
  EXPECT_EQ(r["exitCode"], -1);
  pid_t bg = std::stoi(testing::read_file(pidfile));
  // The background sleep was in the shell's group: gone (or at most a zombie of init).
  bool alive = ::kill(bg, 0) == 0;
  if (alive) {
    std::string st = testing::read_file("/proc/" + std::to_string(bg) + "/stat");
    alive = st.find(") Z") == std::string::npos;
  }
  EXPECT_FALSE(alive);
}

TEST(RunShellCommand, BackgroundHoldersOfThePipesDoNotHoldTheAnswer) {
  TempDir t;
  auto start = std::chrono::steady_clock::now();
  // The shell ends at once; its child keeps stdout open for 30 s.
  Json quick = run(t.path(), "sleep 30 & echo $! > quick.pid; echo started");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(quick["stdout"], "started\n");
  EXPECT_EQ(quick["exitCode"], 0);
  ::kill(std::stoi(testing::read_file(t / "quick.pid")), SIGKILL);

  // Nor does a program outside the shell's process group at the deadline (it is ended
  // with the shell: see below).
  start = std::chrono::steady_clock::now();
  Json escaped = run(t.path(), "setsid sleep 30 & echo $! > escaped.pid; sleep 30", 300);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(escaped["exitCode"], -1);
  EXPECT_EQ(escaped["stderr"], "[frim] Command timed out after 300ms and was terminated.");
}

// Live processes of this test running `sleep SECONDS` (the tag in their environment tells
// them from other tests' sleeps).
std::vector<int> sleeps(const std::string& tag, const std::string& seconds) {
  return testing::processes_with(std::string("sleep") + '\0' + seconds + '\0', "FRIM_TEST_TAG=" + tag);
}

// One driver for several calls in turn, as the window keeps the program: what the calls
// leave behind in it (threads, zombies) can be counted.
class Driver {
 public:
  explicit Driver(const testing::InvokeOptions& o = quiet()) {
    process::Options opts;
    opts.argv = {FRIM_INVOKE, "--stdin"};
    opts.stdin_mode = process::Stdin::Pipe;
    opts.stderr_mode = process::Sink::Null;
    opts.env_set = o.env;
    auto spawned = process::Child::spawn(opts);
    if (!spawned) throw std::runtime_error("cannot start the driver");
    child_.emplace(std::move(*spawned));
  }
  ~Driver() {
    child_->close_stdin();
    child_->wait();
  }
  pid_t pid() const { return child_->pid(); }
  bool send(const std::string& cmd, const Json& args) {
    std::string line = Json{{"id", 0}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
    return ::write(child_->stdin_fd(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  // The reply of one call, or null when none came within 30 s.
  Json call(const std::string& cmd, const Json& args) {
    if (!send(cmd, args)) return nullptr;
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        Json reply = Json::parse(pending_.substr(0, nl));
        pending_.erase(0, nl + 1);
        return reply["reply"];
      }
      pollfd p{child_->stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, 30'000) != 1) return nullptr;
      char buf[4096];
      ssize_t n = ::read(child_->stdout_fd(), buf, sizeof buf);
      if (n <= 0) return nullptr;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  std::optional<process::Child> child_;
  std::string pending_;
};

// At the deadline everything the command started ends, also what left the shell's process
// group: a new session (at once, or orphaned by `setsid -f` before anyone could see it) or
// a group of its own under job control (the foreground `sleep 60` too). No thread is left
// reading what they held open.
TEST(RunShellCommand, TheDeadlineEndsWhatLeftTheProcessGroup) {
  TempDir t;
  const std::string tag = "escape-" + std::to_string(::getpid());
  Driver driver(quiet({.env = {{"FRIM_TEST_TAG", tag}}}));
  struct Case {
    std::string command, sleeper;
  } cases[] = {
      {"setsid sleep 1002 & sleep 60", "1002"},
      {"setsid -f sleep 1012; sleep 60", "1012"},
      {"set -m; sleep 1003 & sleep 60", "1003"},
      // A zombie in the tree: `sleep 60` never reaps the ended `sleep 0.3`.
      {"sleep 0.3 & setsid sleep 1004 & exec sleep 60", "1004"},
  };
  auto survivors = [&](const std::string& sleeper) { return sleeps(tag, sleeper).size() + sleeps(tag, "60").size(); };
  // Each call waits a moment, so the worker of the last one is idle again (and no new one
  // starts beside it).
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  EXPECT_EQ(driver.call("run_shell_command", {{"cwd", t.path()}, {"command", "true"}})["exitCode"], 0);
  pause();
  const int threads = testing::thread_count(driver.pid());
  for (const auto& c : cases) {
    pause();
    Json r = driver.call("run_shell_command", {{"cwd", t.path()}, {"command", c.command}, {"timeoutMs", 1000}});
    EXPECT_EQ(r["exitCode"], -1) << c.command;
    EXPECT_TRUE(testing::wait_until([&] { return survivors(c.sleeper) == 0; }, std::chrono::seconds(2)))
        << c.command << ": " << survivors(c.sleeper) << " survivor(s)";
    for (const std::string& s : {c.sleeper, std::string("60")})
      for (int pid : sleeps(tag, s)) ::kill(pid, SIGKILL);
  }
  EXPECT_LE(testing::thread_count(driver.pid()), threads) << "threads of the driver";
}

// A command ends only its own tree, and all of it, while others run beside it: a background
// job that another command left running (out of its session) stays, and what the command
// orphaned at once (`setsid -f`, gone from its tree before any look) ends with it.
TEST(RunShellCommand, TheDeadlineEndsOnlyTheCommandsOwnTree) {
  TempDir t;
  const std::string tag = "own-" + std::to_string(::getpid());
  auto request = [&](const std::string& id, const std::string& command, std::optional<int> timeout = {}) {
    Json args = {{"cwd", t.path()}, {"command", command}};
    if (timeout) args["timeoutMs"] = *timeout;
    return Json{{"id", id}, {"cmd", "run_shell_command"}, {"args", args}};
  };
  auto lines = testing::invoke_many(
      {
          request("kept", "setsid sleep 1031 >/dev/null 2>&1 & echo $!"),
          request("late", "setsid sleep 1032 & setsid -f sleep 1034; set -m; sleep 1033 & sleep 60", 1500),
          request("side", "sleep 3; echo side"),
      },
      quiet({.env = {{"FRIM_TEST_TAG", tag}}}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(sleeps(tag, "1031").size(), 1u) << "another command's background job was ended";
  EXPECT_TRUE(testing::wait_until(
      [&] { return sleeps(tag, "1032").empty() && sleeps(tag, "1033").empty() && sleeps(tag, "1034").empty(); },
      std::chrono::seconds(2)))
      << sleeps(tag, "1032").size() << " + " << sleeps(tag, "1033").size() << " + " << sleeps(tag, "1034").size()
      << " survivor(s)";
  for (const char* s : {"1031", "1032", "1033", "1034"})
    for (int pid : sleeps(tag, s)) ::kill(pid, SIGKILL);
}

// Background jobs of a command that ended go their way: none of them is left behind as a
// zombie of the driver once they end.
TEST(RunShellCommand, OrphansThatEndAreReaped) {
  TempDir t;
  const std::string tag = "reaped-" + std::to_string(::getpid());
  Driver driver(quiet({.env = {{"FRIM_TEST_TAG", tag}}}));
  Json r = driver.call("run_shell_command",
                       {{"cwd", t.path()}, {"command", "for i in 1 2 3; do setsid sleep 0.2 & done; (sleep 0.3 &)"}});
  EXPECT_EQ(r["exitCode"], 0);
  // The sleeps end after the answer; only once they are gone is there nothing left to reap.
  EXPECT_TRUE(testing::wait_until([&] { return sleeps(tag, "0.2").empty() && sleeps(tag, "0.3").empty(); },
                                  std::chrono::seconds(10)));
  EXPECT_TRUE(
      testing::wait_until([&] { return testing::zombie_children_of(driver.pid()).empty(); }, std::chrono::seconds(5)))
      << testing::zombie_children_of(driver.pid()).size() << " zombie(s)";
}

Json shell_request(const std::string& id, const std::string& cwd, const std::string& command,
                   std::optional<int> timeout = {}) {
  Json args = {{"cwd", cwd}, {"command", command}};
  if (timeout) args["timeoutMs"] = *timeout;
  return Json{{"id", id}, {"cmd", "run_shell_command"}, {"args", args}};
}

// Live processes of this test (by its tag) whose command line holds `needle`.
std::vector<int> tagged(const std::string& tag, const std::string& needle) {
  return testing::processes_with(needle, "FRIM_TEST_TAG=" + tag);
}

Json reply_of(const std::vector<Json>& lines, const std::string& id) {
  for (const auto& l : lines)
    if (l["id"] == id) return l["reply"];
  return nullptr;
}

// Two commands at once, each timing out after its program tried to leave the tree: one
// drops the subreaper flag before orphaning three processes, the other makes three
// siblings of itself (CLONE_PARENT). Both end whole; a third command's background job,
// left when it ended by itself, lives on.
TEST(RunShellCommand, CommandsSideBySideEachEndAllTheirOwn) {
  TempDir t;
  const std::string tag = "side-" + std::to_string(::getpid());
  const std::string helper = FRIM_TREE_HELPER;
  auto lines = testing::invoke_many(
      {
          shell_request("cleared", t.path(), "exec " + helper + " clear-subreaper 3", 1500),
          shell_request("clone", t.path(), "exec " + helper + " clone-parent 3", 1500),
          shell_request("side", t.path(), "setsid sleep 1151 >/dev/null 2>&1 & sleep 2.5; echo side"),
      },
      quiet({.env = {{"FRIM_TEST_TAG", tag}}}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(reply_of(lines, "cleared")["exitCode"], -1);
  EXPECT_EQ(reply_of(lines, "clone")["exitCode"], -1);
  EXPECT_EQ(reply_of(lines, "cleared")["stdout"], "started\n");
  EXPECT_EQ(reply_of(lines, "side")["stdout"], "side\n");
  EXPECT_TRUE(
      testing::wait_until([&] { return tagged(tag, "clear-subreaper").empty() && tagged(tag, "clone-parent").empty(); },
                          std::chrono::seconds(5)))
      << tagged(tag, "clear-subreaper").size() << " + " << tagged(tag, "clone-parent").size() << " survivor(s)";
  EXPECT_EQ(sleeps(tag, "1151").size(), 1u) << "the side command's background job was ended";
  for (const char* needle : {"clear-subreaper", "clone-parent"})
    for (int pid : tagged(tag, needle)) ::kill(pid, SIGKILL);
  for (int pid : sleeps(tag, "1151")) ::kill(pid, SIGKILL);
}

// What the program starts beside a command is never the command's: an editor opened while
// a command runs, and the late background job of a command that has ended, both outlive a
// time-out that comes after them.
TEST(RunShellCommand, ATimeOutSparesWhatOthersStarted) {
  TempDir t;
  const std::string tag = "spared-" + std::to_string(::getpid());
  const std::string bin = t / "bin";
  // A stand-in editor that leaves its window's process behind a moment after its start, as
  // editors do.
  testing::write_file(bin + "/code", "#!/bin/sh\nsleep 0.5\nsetsid sleep 1777 >/dev/null 2>&1 &\nexit 0\n");
  std::filesystem::permissions(bin + "/code", std::filesystem::perms::owner_all);
  const char* path = ::getenv("PATH");
  auto lines = testing::invoke_many(
      {
          shell_request("late", t.path(), "(sleep 1; (setsid sleep 1161 >/dev/null 2>&1 &)) >/dev/null 2>&1 & exit 0"),
          shell_request("timed", t.path(), "sleep 5", 3000),
          Json{{"id", "editor"}, {"cmd", "open_in_vscode"}, {"args", {{"path", t.path()}}}},
      },
      quiet({.env = {{"FRIM_TEST_TAG", tag}, {"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}}}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(reply_of(lines, "late")["exitCode"], 0);
  EXPECT_EQ(reply_of(lines, "timed")["exitCode"], -1);
  EXPECT_EQ(sleeps(tag, "1777").size(), 1u) << "the editor was ended";
  EXPECT_EQ(sleeps(tag, "1161").size(), 1u) << "the ended command's late job was ended";
  for (const char* s : {"1777", "1161"})
    for (int pid : sleeps(tag, s)) ::kill(pid, SIGKILL);
}

// Children forking children in new sessions, some orphaning theirs and left unreaped, up to
// 300 processes: the time-out ends them all.
TEST(RunShellCommand, ATimeOutEndsAForkStorm) {
  TempDir t;
  const std::string tag = "storm-" + std::to_string(::getpid());
  Json r = run(t.path(), std::string(FRIM_TREE_HELPER) + " storm 300", 2000, {.env = {{"FRIM_TEST_TAG", tag}}});
  EXPECT_EQ(r["exitCode"], -1);
  EXPECT_TRUE(testing::wait_until([&] { return tagged(tag, "storm").empty(); }, std::chrono::seconds(30)))
      << tagged(tag, "storm").size() << " survivor(s)";
  for (int pid : tagged(tag, "storm")) ::kill(pid, SIGKILL);
}

// A command that kills the process watching over it is ended at once, and so is all it
// started: the answer is that of a killed command, without waiting for the time-out.
TEST(RunShellCommand, KillingItsGuardOrReaperEndsTheCommand) {
  TempDir t;
  const std::string tag = "guard-" + std::to_string(::getpid());
  for (const std::string& command : {
           std::string("setsid sleep 1171 & sleep 0.2; echo before; kill -9 $PPID; sleep 60"),
           std::string(
               "setsid sleep 1171 & sleep 0.2; echo before; kill -9 $(cut -d' ' -f4 /proc/$PPID/stat); sleep 60"),
       }) {
    auto start = std::chrono::steady_clock::now();
    Json r = run(t.path(), command, 60000, {.env = {{"FRIM_TEST_TAG", tag}}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << command;
    EXPECT_EQ(r["exitCode"], -1) << command;
    EXPECT_EQ(r["stdout"], "before\n") << command;
    EXPECT_EQ(r["stderr"], "") << command;
    EXPECT_TRUE(testing::wait_until([&] { return sleeps(tag, "1171").empty() && sleeps(tag, "60").empty(); },
                                    std::chrono::seconds(10)))
        << command;
    for (const char* s : {"1171", "60"})
      for (int pid : sleeps(tag, s)) ::kill(pid, SIGKILL);
  }
}

// The program's end ends the commands it runs.
TEST(RunShellCommand, TheProgramsEndEndsItsCommands) {
  TempDir t;
  const std::string tag = "gone-" + std::to_string(::getpid());
  {
    Driver driver(quiet({.env = {{"FRIM_TEST_TAG", tag}}}));
    ASSERT_TRUE(driver.send("run_shell_command", {{"cwd", t.path()}, {"command", "setsid sleep 1181 & sleep 1182"}}));
    ASSERT_TRUE(testing::wait_until([&] { return sleeps(tag, "1181").size() == 1 && sleeps(tag, "1182").size() == 1; },
                                    std::chrono::seconds(10)));
    ::kill(driver.pid(), SIGKILL);
  }
  EXPECT_TRUE(testing::wait_until([&] { return sleeps(tag, "1181").empty() && sleeps(tag, "1182").empty(); },
                                  std::chrono::seconds(10)))
      << sleeps(tag, "1181").size() + sleeps(tag, "1182").size() << " survivor(s)";
  for (const char* s : {"1181", "1182"})
    for (int pid : sleeps(tag, s)) ::kill(pid, SIGKILL);
}

TEST(RunShellCommand, OutputWholeUpToTheCapAndCutBeyond) {
  TempDir t;
  Json mid = run(t.path(), "head -c 5000000 /dev/zero | tr '\\0' a; echo -n E >&2");
  EXPECT_EQ(mid["stdout"].get<std::string>().size(), 5'000'000u);
  EXPECT_EQ(mid["stderr"], "E");

  Json big = run(t.path(), "head -c 20000000 /dev/zero | tr '\\0' b");
  const std::string out = big["stdout"];
  const std::string note = "\n[frim] Output cut at 8388608 bytes; 11611392 more bytes were dropped.";
  ASSERT_EQ(out.size(), kMaxStreamBytes + note.size());
  EXPECT_EQ(out.substr(kMaxStreamBytes), note);
  EXPECT_EQ(out.find_first_not_of('b'), kMaxStreamBytes);
  EXPECT_EQ(big["exitCode"], 0);

  // A cut never leaves half a character behind.
  Json wide = run(t.path(), "printf 'x'; yes $'\\xc3\\xa9' | head -c 13000000 | tr -d '\\n'");
  const std::string w = wide["stdout"];
  EXPECT_EQ(w.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_NE(w.find("[frim] Output cut at 8388608 bytes;"), std::string::npos);
}

TEST(RunShellCommand, TextInAndOut) {
  TempDir t;
  EXPECT_EQ(run(t.path(), "cat; echo done")["stdout"], "done\n");  // stdin is at its end at once
  EXPECT_EQ(run(t.path(), "printf 'a\\xffb'")["stdout"], "a\uFFFDb");
  EXPECT_EQ(run(t.path(), "printf '%s\\n' \"a b\" | tr a-z A-Z > out.txt && cat out.txt")["stdout"], "A B\n");
}

TEST(RunShellCommand, MissingFolderFallsBackToHome) {
  TempDir t;
  const std::string home = t / "home";
  std::filesystem::create_directory(home);
  Json r = run(t / "gone", "pwd", std::nullopt, {.env = {{"HOME", home}}, .unset_env = {"USERPROFILE"}});
  EXPECT_EQ(r["cwd"], home);
  EXPECT_EQ(r["stdout"], home + "\n");
  EXPECT_EQ(r["cwdFallbackWarning"],
            "Workspace '" + (t / "gone") + "' not found on disk \u2014 fell back to '" + home + "'");

  Json dot = run(t / "gone", "pwd", std::nullopt, {.unset_env = {"USERPROFILE", "HOME"}, .cwd = t.path()});
  EXPECT_EQ(dot["cwd"], ".");
  EXPECT_EQ(dot["stdout"], t.path() + "\n");
}

TEST(RunShellCommand, ShellThatCannotStart) {
  TempDir t;
  EXPECT_EQ(
      call_err("run_shell_command", {{"cwd", t.path()}, {"command", "true"}}, quiet({.env = {{"PATH", t / "empty"}}})),
      "No such file or directory (os error 2)");
  // An unusable fallback folder.
  EXPECT_EQ(call_err("run_shell_command", {{"cwd", t / "gone"}, {"command", "true"}},
                     {.env = {{"HOME", t / "no-home"}}, .unset_env = {"USERPROFILE"}}),
            "No such file or directory (os error 2)");
}

TEST(RunShellCommand, CallsRunSideBySide) {
  TempDir t;
  auto lines = testing::invoke_many(
      {
          {{"id", "slow"},
           {"cmd", "run_shell_command"},
           {"args", {{"cwd", t.path()}, {"command", "sleep 1.5; echo slow"}}}},
          {{"id", "fast"}, {"cmd", "run_shell_command"}, {"args", {{"cwd", t.path()}, {"command", "echo fast"}}}},
      },
      quiet());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["id"], "fast");
  EXPECT_EQ(lines[1]["id"], "slow");
  EXPECT_EQ(lines[1]["reply"]["stdout"], "slow\n");
}

// Programs left running by commands keep their output pipes open; all of them are read by
// one thread of the driver, not a thread each.
TEST(RunShellCommand, BackgroundJobsCostNoThreadEach) {
  TempDir t;
  process::Options opts;
  opts.argv = {FRIM_INVOKE, "--stdin"};
  opts.stdin_mode = process::Stdin::Pipe;
  opts.stderr_mode = process::Sink::Null;
  opts.env_set = quiet().env;
  auto spawned = process::Child::spawn(opts);
  ASSERT_TRUE(spawned);
  process::Child driver = std::move(*spawned);
  std::string pending;
  // One call at a time, so the driver's pool never needs a second worker.
  auto run_one = [&](const std::string& command) -> std::string {
    Json req = {{"id", 0}, {"cmd", "run_shell_command"}, {"args", {{"cwd", t.path()}, {"command", command}}}};
    std::string line = req.dump() + "\n";
    if (::write(driver.stdin_fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    for (;;) {
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        Json reply = Json::parse(pending.substr(0, nl));
        pending.erase(0, nl + 1);
        return reply["reply"]["stdout"];
      }
      pollfd p{driver.stdout_fd(), POLLIN, 0};
      if (::poll(&p, 1, 30'000) != 1) return {};
      char buf[4096];
      ssize_t n = ::read(driver.stdout_fd(), buf, sizeof buf);
      if (n <= 0) return {};
      pending.append(buf, static_cast<std::size_t>(n));
    }
  };
  auto threads_and_fds = [&] {
    std::istringstream in(run_one("ls /proc/$PPID/task | wc -l; ls /proc/$PPID/fd | wc -l"));
    std::pair<int, int> n{-1, -1};
    in >> n.first >> n.second;
    return n;
  };
  std::vector<std::string> pids;
  pids.push_back(run_one("sleep 300 & echo $!"));
  const auto before = threads_and_fds();
  // Jobs that write after the answer must still be read: a pipe left unread would stop
  // them once full, a closed one would end them.
  run_one("(sleep 0.3; head -c 1000000 /dev/zero && touch out.done) &");
  run_one("(sleep 0.3; head -c 1000000 /dev/zero >&2 && touch err.done) &");
  constexpr int kJobs = 40;
  for (int i = 0; i < kJobs; ++i) pids.push_back(run_one("sleep 300 & echo $!"));
  const auto after = threads_and_fds();
  for (int i = 0; i < 200 && !(std::filesystem::exists(t / "out.done") && std::filesystem::exists(t / "err.done")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const auto& pid : pids)
    if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
  driver.close_stdin();
  driver.wait();

  ASSERT_GT(before.first, 0);
  EXPECT_LE(after.first, before.first + 1) << "threads";
  EXPECT_LE(after.second, before.second + 2 * (kJobs + 2)) << "descriptors";
  EXPECT_TRUE(std::filesystem::exists(t / "out.done"));
  EXPECT_TRUE(std::filesystem::exists(t / "err.done"));
}

}  // namespace
}  // namespace frim::workspace
