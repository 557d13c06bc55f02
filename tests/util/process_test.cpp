// The one place that runs processes: input fed while both outputs drain, caps, and a
// deadline that ends the whole process group.
#include "util/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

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

}  // namespace
}  // namespace frim::process
