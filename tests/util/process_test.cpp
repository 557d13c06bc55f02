// The one place that runs processes: input fed while both outputs drain, caps, and a
// deadline that ends the whole process group.
#include "util/process.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/processes.hpp"
#include "util/env.hpp"

namespace frim::process {
namespace {

using namespace std::chrono_literals;

// As in the program and the driver: a write to a child that has gone answers EPIPE
// instead of ending the process.
const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

Options sh(const std::string& script, Stdin in = Stdin::Null) {
  Options o;
  o.argv = {"sh", "-c", script};
  o.stdin_mode = in;
  return o;
}

TEST(ProcessRun, LargeInputAndBothOutputsFlowTogether) {
  // Far beyond a pipe's buffer each way: a runner that wrote all input before reading,
  // or read one output to its end before the other, would stall here.
  std::string input(4 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 997) input[i] = '\n';
  auto r = run(sh("tee /dev/stderr", Stdin::Pipe), {.stdin_data = input});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, input);
  EXPECT_EQ(r->err, input);
  EXPECT_EQ(r->status.code, 0);
  EXPECT_FALSE(r->timed_out);
}

TEST(ProcessRun, InputEndsOnceWrittenAndAChildThatStopsReadingIsNoHang) {
  ASSERT_TRUE(kSigpipeIgnored);
  auto counted = run(sh("wc -c", Stdin::Pipe), {.stdin_data = "12345"});
  ASSERT_TRUE(counted.has_value());
  EXPECT_EQ(counted->out.substr(counted->out.find_first_not_of(' ')), "5\n");

  auto empty = run(sh("cat; echo end", Stdin::Pipe));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->out, "end\n");

  // The child leaves with most of its input unread: the rest is dropped, not waited on.
  auto gone = run(sh("head -c 3; exit 4", Stdin::Pipe), {.stdin_data = std::string(8 << 20, 'y')});
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(gone->out, "yyy");
  EXPECT_EQ(gone->status.code, 4);
}

TEST(ProcessRun, CapsKeepTheStartAndReadTheRest) {
  auto r = run(sh("head -c 100000 /dev/zero; head -c 50000 /dev/zero >&2"), {.max_out = 10, .max_err = 0});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, std::string(10, '\0'));
  EXPECT_EQ(r->err, "");
  EXPECT_EQ(r->status.code, 0);
}

TEST(ProcessRun, DeadlineEndsTheWholeGroup) {
  // The background sleep holds the output open: only ending the group lets the run end.
  auto r = run(sh("sleep 30 & echo started; sleep 30"), {.timeout = 300ms});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->out, "started\n");
  EXPECT_EQ(r->status.signal, 9);

  // The outputs closed early, the child still runs: the deadline holds all the same.
  auto quiet = run(sh("exec >/dev/null 2>&1; sleep 30"), {.timeout = 300ms});
  ASSERT_TRUE(quiet.has_value());
  EXPECT_TRUE(quiet->timed_out);

  auto quick = run(sh("echo done"), {.timeout = 30s});
  ASSERT_TRUE(quick.has_value());
  EXPECT_FALSE(quick->timed_out);
  EXPECT_EQ(quick->out, "done\n");
}

// What left the child's process group, but still descends from it, ends at the deadline
// too (its output goes elsewhere, so only a look at the processes tells).
TEST(ProcessRun, DeadlineEndsWhatLeftTheGroup) {
  const std::string tag = "run-escape-" + std::to_string(::getpid());
  Options o;
  o.argv = {"bash", "-c", "setsid sleep 1051 >/dev/null 2>&1 & set -m; sleep 1052 >/dev/null 2>&1 & wait"};
  o.env_set = {{"FRIM_TEST_TAG", tag}};
  auto r = run(o, {.timeout = 500ms});
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->timed_out);
  for (std::string seconds : {"1051", "1052"}) {
    auto left = [&] {
      return testing::processes_with(std::string("sleep") + '\0' + seconds + '\0', "FRIM_TEST_TAG=" + tag);
    };
    EXPECT_TRUE(testing::wait_until([&] { return left().empty(); }, 2s)) << "sleep " << seconds << " outlived the run";
    for (int pid : left()) ::kill(pid, SIGKILL);
  }
}

// A child below a reaper (run under a deadline) is started by our own code, not
// posix_spawn: it must get everything posix_spawn gives it, and the same errors.
TEST(ProcessRun, AReapedChildStartsAsAnyOther) {
  int three = ::memfd_create("three", MFD_CLOEXEC);
  ASSERT_GE(three, 0);
  ASSERT_EQ(::write(three, "three\n", 6), 6);
  for (bool reaped : {false, true}) {
    const std::optional<std::chrono::milliseconds> timeout =
        reaped ? std::optional<std::chrono::milliseconds>(60s) : std::nullopt;
    ASSERT_EQ(::lseek(three, 0, SEEK_SET), 0);
    Options o =
        sh("cat; pwd; echo \"$FRIM_X\"; cat <&3; echo err >&2; yes | head -c 2; ps -o pgid= -p $$", Stdin::Pipe);
    o.cwd = "/tmp";
    o.env_set = {{"FRIM_X", "x"}};
    o.fd3 = three;
    auto r = run(o, {.stdin_data = "in\n", .timeout = timeout});
    ASSERT_TRUE(r.has_value()) << reaped;
    auto pgid = r->out.substr(r->out.rfind('y') + 1);
    // `yes` ends by SIGPIPE, silently: the child does not inherit our ignoring it.
    EXPECT_EQ(r->out.substr(0, r->out.rfind('y') + 1), "in\n/tmp\nx\nthree\ny") << reaped;
    EXPECT_EQ(r->err, "err\n") << reaped;
    EXPECT_EQ(r->status.code, 0) << reaped;
    EXPECT_FALSE(r->timed_out) << reaped;
    EXPECT_NE(std::stoi(pgid), ::getpgrp()) << "a group of its own, " << reaped;

    Options nul = sh("cat; echo quiet");
    nul.stdout_mode = Sink::Null;
    auto q = run(nul, {.timeout = timeout});
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->out, "");
    EXPECT_EQ(q->status.code, 0);

    for (const auto& [argv, cwd, error] : std::vector<std::tuple<std::vector<std::string>, std::string, int>>{
             {{"frim-no-such-program-here"}, "/", ENOENT},
             {{"/frim/no/such/program"}, "/", ENOENT},
             {{"/tmp"}, "/", EACCES},
             {{"true"}, "/frim/no/such/folder", ENOENT},
         }) {
      Options bad;
      bad.argv = argv;
      bad.cwd = cwd;
      auto b = reaped ? run(bad, {.timeout = timeout}) : run(bad);
      ASSERT_FALSE(b.has_value()) << argv[0] << " " << reaped;
      EXPECT_EQ(b.error(), error) << argv[0] << " " << reaped;
    }
  }
  ::close(three);
}

TEST(ProcessRun, MissingProgramIsTheStartError) {
  Options o;
  o.argv = {"frim-no-such-program-here"};
  auto r = run(o);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), ENOENT);
}

TEST(ProcessRun, ChildrenGetThePersonsEnvironmentNotTheProgramsDefaults) {
  ::unsetenv("FRIM_TEST_UNSET");
  ::setenv("FRIM_TEST_INVALID", "\xff", 1);
  ::setenv("FRIM_TEST_PERSONS", "theirs", 1);
  ::setenv("FRIM_TEST_EMPTY", "", 1);
  env::set_default("FRIM_TEST_UNSET", "ours");
  env::set_default("FRIM_TEST_INVALID", "ours");
  env::set_default("FRIM_TEST_PERSONS", "ours");
  env::set_default("FRIM_TEST_EMPTY", "ours");
  // The program itself, and what inherits its environment as it is, sees its defaults
  // wherever the person gave no valid value.
  EXPECT_STREQ(std::getenv("FRIM_TEST_UNSET"), "ours");
  EXPECT_STREQ(std::getenv("FRIM_TEST_INVALID"), "ours");
  EXPECT_STREQ(std::getenv("FRIM_TEST_PERSONS"), "theirs");
  EXPECT_STREQ(std::getenv("FRIM_TEST_EMPTY"), "");

  auto r = run(sh("env | grep -a '^FRIM_TEST_' | LC_ALL=C sort"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "FRIM_TEST_EMPTY=\nFRIM_TEST_INVALID=\xff\nFRIM_TEST_PERSONS=theirs\n");

  // What a caller sets for one child still holds over both.
  Options o = sh("env | grep '^FRIM_TEST_UNSET\\|^FRIM_TEST_INVALID' | sort");
  o.env_set = {{"FRIM_TEST_UNSET", "given"}, {"FRIM_TEST_INVALID", "given"}};
  auto given = run(o);
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->out, "FRIM_TEST_INVALID=given\nFRIM_TEST_UNSET=given\n");
}

// The engine's own temporary folder is set over the person's, but what the program runs on
// their behalf keeps theirs (or none).
TEST(ProcessRun, ChildrenKeepThePersonsValueOfWhatIsSetForTheEngine) {
  ::setenv("FRIM_TEST_ENGINE_PERSONS", "theirs", 1);
  ::unsetenv("FRIM_TEST_ENGINE_UNSET");
  env::set_for_engine("FRIM_TEST_ENGINE_PERSONS", "ours");
  env::set_for_engine("FRIM_TEST_ENGINE_UNSET", "ours");
  EXPECT_STREQ(std::getenv("FRIM_TEST_ENGINE_PERSONS"), "ours");
  EXPECT_STREQ(std::getenv("FRIM_TEST_ENGINE_UNSET"), "ours");
  auto r = run(sh("env | grep -a '^FRIM_TEST_ENGINE_' | LC_ALL=C sort"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "FRIM_TEST_ENGINE_PERSONS=theirs\n");
}

}  // namespace
}  // namespace frim::process
