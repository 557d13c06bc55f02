// Remote execution against a real OpenSSH server: exit status and signals, output caps,
// standard input, deadlines, and the connection's keep-alives and inactivity limit.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ssh/connection.hpp"
#include "ssh/exec.hpp"
#include "ssh_test_support.hpp"

using namespace frim::testing;
namespace ssh = frim::ssh;

namespace {

// Every test here starts sshd, so it is skipped unless run as root; a test that does run gets its
// own TempHome that lives as long as the fixture object.
class SshExec : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!is_root()) GTEST_SKIP() << "needs root to run sshd";
    // The home is made only after the root check, because GTEST_SKIP returns from SetUp and a
    // skipped test never builds one.
    home_.emplace();
  }
  // Each call opens its own connection to the shared main server with the key target. A failure to
  // run becomes a non-fatal failure plus a default ExecOutcome, so the caller's field checks still
  // run and report too.
  ssh::ExecOutcome run(const std::string& cmd, std::optional<std::string> input = std::nullopt,
                       std::optional<std::uint64_t> timeout = std::nullopt) {
    auto r = ssh::run_remote_command(key_target(main_sshd().port()), cmd, std::move(input), timeout);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : ssh::ExecOutcome{};
  }
  std::optional<TempHome> home_;
};

TEST_F(SshExec, ExitStatusAndSignals) {
  struct Case {
    const char* cmd;
    std::int32_t code;
    const char* out;
    const char* err;
  };
  // The third command kills its own shell with SIGKILL, so no exit status exists: the expected
  // code is -1, and the output written before the kill is kept. "exit 255" checks the top of the
  // status range.
  const Case cases[] = {
      {"echo out; echo err >&2; exit 2", 2, "out\n", "err\n"},
      {"exit 255", 255, "", ""},
      {"echo before; kill -KILL $$", -1, "before\n", ""},
      {"true", 0, "", ""},
  };
  for (const auto& c : cases) {
    auto o = run(c.cmd);
    EXPECT_EQ(o.exit_code, c.code) << c.cmd;
    EXPECT_EQ(o.stdout, c.out) << c.cmd;
    EXPECT_EQ(o.stderr, c.err) << c.cmd;
    EXPECT_FALSE(o.timed_out) << c.cmd;
  }
}

TEST_F(SshExec, OutputIsCutAtTheCapPerStream) {
  // The exact case below expects kOutputCap to be 8,388,608. Here stdout gets 9,000,000 bytes and
  // stderr gets cap + 1 bytes of 'e' and then "done\n", so both streams overflow on their own.
  auto over = run("head -c 9000000 /dev/zero; head -c 8388609 /dev/zero | tr '\\0' e >&2; echo done >&2");
  EXPECT_EQ(over.stdout.size(), ssh::kOutputCap);
  EXPECT_EQ(over.stderr.size(), ssh::kOutputCap);
  // The trailing "done\n" came after the cap, so only 'e' bytes may remain in the kept stderr.
  EXPECT_EQ(over.stderr.find_first_not_of('e'), std::string::npos);
  EXPECT_EQ(over.exit_code, 0);  // reading went on after the cap: the command was not held up

  // Exactly cap bytes on stdout must be kept whole. The two bytes on stderr show that filling one
  // stream's cap does not cut the other.
  auto exact = run("head -c 8388608 /dev/zero | tr '\\0' x; printf ab >&2");
  EXPECT_EQ(exact.stdout, std::string(ssh::kOutputCap, 'x'));
  EXPECT_EQ(exact.stderr, "ab");
}

TEST_F(SshExec, StandardInputGivenEmptyOrNone) {
  // 3,000,000 bytes with an "end" marker, so a loss at the tail shows up in the comparison.
  std::string big(3'000'000, 'z');
  big += "end";
  auto echoed = run("cat", big);
  EXPECT_EQ(echoed.stdout, big);  // more than the windows both ways: nothing deadlocks
  EXPECT_EQ(echoed.exit_code, 0);

  // An empty string still sends end-of-file at once, so cat returns and the echo runs.
  auto empty = run("cat; echo eof", std::string());
  EXPECT_EQ(empty.stdout, "eof\n");
  EXPECT_FALSE(empty.timed_out);

  // Without input no end-of-file comes: the command waits until the deadline.
  auto none = run("cat; echo eof", std::nullopt, 1500);
  EXPECT_TRUE(none.timed_out);
  EXPECT_EQ(none.exit_code, -1);
  EXPECT_EQ(none.stdout, "");
}

// Signal 0 sends nothing and only checks the pid; as root a zero result means the process still
// exists.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST_F(SshExec, TimeOutEndsTheRemoteProcess) {
  UserDir dir;
  std::string pidfile = (dir.path() / "pid").string();
  auto start = std::chrono::steady_clock::now();
  // The shell writes its own pid and then exec replaces it with sleep, so the pid in the file is
  // the sleep's pid.
  auto o = run("echo started; echo $$ > " + pidfile + "; exec sleep 60", std::nullopt, 1000);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(o.timed_out);
  EXPECT_EQ(o.exit_code, -1);
  EXPECT_EQ(o.stdout, "started\n");  // output before the deadline is kept
  // 10 s is far below the 60 s sleep, so only the 1000 ms deadline can have ended the wait.
  EXPECT_LT(took, std::chrono::seconds(10));
  pid_t pid = std::stoi(read_file(pidfile));
  // The remote process may die a little after the time-out returns, so it is polled for up to 5 s
  // in 50 ms steps.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (process_alive(pid) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(process_alive(pid)) << "the remote sleep survived its TERM";
}

TEST_F(SshExec, ZeroAndHugeTimeOuts) {
  // A zero deadline times out before any output is kept, even though the command and its input are
  // trivial.
  auto zero = run("echo hi", std::string("in"), 0);
  EXPECT_TRUE(zero.timed_out);
  EXPECT_EQ(zero.exit_code, -1);
  EXPECT_EQ(zero.stdout, "");
  EXPECT_EQ(zero.stderr, "");

  // Saturates instead of wrapping round into an instant time-out.
  for (std::uint64_t t : {~0ull, ~0ull / 2, 9'300'000'000'000ull}) {
    auto huge = run("echo hi", std::nullopt, t);
    EXPECT_FALSE(huge.timed_out) << t;
    EXPECT_EQ(huge.exit_code, 0) << t;
    EXPECT_EQ(huge.stdout, "hi\n") << t;
  }
}

// One connection is reused by exec_raw five times in a row. Each command must get only its own
// output, with a 10,000 ms deadline each.
TEST_F(SshExec, SeveralCommandsOnOneConnection) {
  auto c = ssh::connect(key_target(main_sshd().port()));
  ASSERT_TRUE(c) << c.error();
  for (int i = 0; i < 5; ++i) {
    auto o = ssh::exec_raw(**c, "echo " + std::to_string(i), std::nullopt, 10'000);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->stdout, std::to_string(i) + "\n");
  }
  ssh::disconnect(std::move(*c));
}

TEST_F(SshExec, KeepAlivesHoldAQuietCommandOpen) {
  // No output for three times the inactivity limit: the server's answers to our
  // keep-alives are what keeps the connection.
  ShortLimits limits(
      {.inactivity = std::chrono::milliseconds(1000), .keep_alive_interval = std::chrono::milliseconds(300)});
  // The 20 s deadline is far past the sleep, so only a lost connection could end the command
  // early.
  auto o = run("sleep 3; echo woke", std::nullopt, 20'000);
  EXPECT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.stdout, "woke\n");
}

// Finds a process's direct children by reading each numeric /proc entry's stat. Names like "self"
// give atoi 0 and are skipped.
std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::string stat = read_file("/proc/" + std::string(e->d_name) + "/stat");
    // The command name in parentheses may itself hold spaces or ')', so the last ')' is found.
    // Skipping ") " lands on the state, then the parent pid. For example, "123 (sshd: u) S 45 ..."
    // gives 'S' and 45.
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    std::sscanf(stat.c_str() + close_paren + 2, "%c %d", &state, &ppid);
    if (ppid == parent) out.push_back(pid);
  }
  closedir(d);
  return out;
}

TEST_F(SshExec, SilentServerEndsTheConnection) {
  const auto limit = std::chrono::milliseconds(1500);
  ShortLimits limits({.inactivity = limit});
  // A private server, so that stopping its processes leaves the shared main server untouched for
  // other tests.
  Sshd s;
  UserDir dir;
  std::string pidfile = (dir.path() / "pid").string();
  auto c = ssh::connect(key_target(s.port()));
  ASSERT_TRUE(c) << c.error();
  // Freeze the server's side of this connection (the session processes under the
  // listener) once the command runs, until our side has given up; no packet can come
  // from it meanwhile.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  // Waits up to 10 s for the pidfile, which shows the command has started. It then stops the
  // listener's children and their children with SIGSTOP, waits up to 30 s for done, and resumes
  // them with SIGCONT.
  std::thread freezer([&] {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(pidfile) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<pid_t> frozen;
    for (pid_t monitor : children_of(s.pid())) {
      frozen.push_back(monitor);
      for (pid_t child : children_of(monitor)) frozen.push_back(child);
    }
    for (pid_t p : frozen) ::kill(p, SIGSTOP);
    {
      std::unique_lock lock(m);
      // The predicate form copes with spurious wake-ups and with a notify that came before the
      // wait began.
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    }
    for (pid_t p : frozen) ::kill(p, SIGCONT);
  });
  auto start = std::chrono::steady_clock::now();
  // The sleep of 30 s and the deadline of 60 s both outlast the 1500 ms limit, so only the
  // inactivity check can end this call within the bound below.
  auto o = ssh::exec_raw(**c, "echo $$ > " + pidfile + "; sleep 30", std::nullopt, 60'000);
  auto took = std::chrono::steady_clock::now() - start;
  {
    // done is set under the mutex before the notify, so the freezer cannot check the flag and then
    // miss the wake-up.
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  freezer.join();
  // A connection lost while the command runs is an error, never an exit code.
  ASSERT_FALSE(o) << "answered exit " << o->exit_code;
  // The message names the configured limit in milliseconds.
  EXPECT_EQ(o.error(), "SSH connection lost: no complete packet from the server for 1500 ms");
  // The limit, not the command's 60 s deadline, ended the wait.
  EXPECT_GE(took, limit);
  EXPECT_LT(took, limit + std::chrono::seconds(5));
  // The connection object itself is marked dead, and it keeps the same reason without the "SSH
  // connection lost: " prefix.
  EXPECT_FALSE((*c)->alive());
  EXPECT_EQ((*c)->error_text(), "no complete packet from the server for 1500 ms");
  ssh::disconnect(std::move(*c));
}

TEST(SshRequireOk, FailureTexts) {
  auto outcome = [](std::int32_t code, bool timed_out, std::string out, std::string err) {
    ssh::ExecOutcome o;
    o.exit_code = code;
    o.timed_out = timed_out;
    o.stdout = std::move(out);
    o.stderr = std::move(err);
    return o;
  };
  std::string long_text;
  // Each character is 3 bytes, 1350 bytes in all. The expected cut at 1200 bytes is exactly 400
  // whole characters.
  for (int i = 0; i < 450; ++i) long_text += "\xE6\x97\xA5";  // 450 CJK characters
  struct Case {
    ssh::ExecOutcome o;
    const char* error;  // null: success
  };
  // The rules shown are these. A zero exit with stderr is still success. A time-out wins over any
  // exit code. The message uses the trimmed stderr, falls back to stdout when stderr is only white
  // space, and is empty after the colon when both are empty.
  const Case cases[] = {
      {outcome(0, false, "", "warning"), nullptr},
      {outcome(0, true, "", ""), "Step timed out"},
      {outcome(3, true, "", "x"), "Step timed out"},
      {outcome(1, false, "", ""), "Step failed (exit 1): "},
      {outcome(-1, false, "out", " \n\t"), "Step failed (exit -1): out"},
      {outcome(2, false, "out", "  the error \n"), "Step failed (exit 2): the error"},
  };
  for (const auto& c : cases) {
    auto r = ssh::require_ok(c.o, "Step");
    if (!c.error) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Long stderr is kept only up to its first 1200 bytes in the message.
  auto cut = ssh::require_ok(outcome(1, false, "", long_text), "Step");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Step failed (exit 1): " + long_text.substr(0, 1200));
}

}  // namespace
