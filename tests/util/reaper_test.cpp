// A command below a reaper of its own: whatever it starts stays below reaper and guard,
// its end kills all of it and nothing else, and releasing it lets its background jobs live.
// Survivors are found by a tag in their environment, so tests running beside these (and
// their processes) are never counted or touched.
#include "util/reaper.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/processes.hpp"

namespace frim::process {
namespace {

using namespace std::chrono_literals;

const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

std::string tag_of(const std::string& name) { return "reaper-" + name + "-" + std::to_string(::getpid()); }

Options bash(const std::string& script, const std::string& tag) {
  Options o;
  o.argv = {"bash", "-c", script};
  o.stdout_mode = Sink::Null;
  o.stderr_mode = Sink::Null;
  o.env_set = {{"FRIM_TEST_TAG", tag}};
  return o;
}

// Live processes of this test whose command line holds `needle`.
std::vector<int> with(const std::string& tag, const std::string& needle) {
  return testing::processes_with(needle, "FRIM_TEST_TAG=" + tag);
}
std::string sleeping(const std::string& seconds) { return std::string("sleep") + '\0' + seconds + '\0'; }

void kill_all(const std::string& tag, const std::string& needle) {
  for (int pid : with(tag, needle)) ::kill(pid, SIGKILL);
}

int parent_of(int pid) {
  std::string fields = testing::stat_after_name("/proc/" + std::to_string(pid));
  return fields.size() > 2 ? std::stoi(fields.substr(2)) : -1;
}

// What a command orphans goes to its guard, whose parent is the reaper, whose parent is us.
TEST(ReapedChild, OrphansStayBelowGuardAndReaper) {
  ASSERT_TRUE(kSigpipeIgnored);
  const std::string tag = tag_of("orphans");
  auto child = ReapedChild::spawn(bash("setsid -f sleep 1101; sleep 60", tag));
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(testing::wait_until([&] { return with(tag, sleeping("1101")).size() == 1; }, 10s));
  const int orphan = with(tag, sleeping("1101"))[0];
  const int guard = parent_of(orphan);
  EXPECT_EQ(parent_of(child->command_pid()), guard);
  EXPECT_NE(guard, ::getpid());
  EXPECT_EQ(parent_of(parent_of(guard)), ::getpid());
  EXPECT_EQ(child->end().signal, SIGKILL);
  EXPECT_TRUE(testing::wait_until([&] { return with(tag, sleeping("1101")).empty(); }, 10s));
  kill_all(tag, sleeping("1101"));
}

// Two commands at once: the end of one kills every process it started, however it left its
// group or session or its parent, and none of the other's.
TEST(ReapedChild, TheEndKillsAllOfItsTreeAndNothingElse) {
  const std::string helper = FRIM_TREE_HELPER;
  struct Case {
    std::string name, script, needle;
    std::size_t started;  // how many processes match `needle` once all have started
  } cases[] = {
      {"setsid", "setsid sleep 1111 & sleep 60", sleeping("1111"), 1},
      {"setsid-f", "setsid -f sleep 1112; sleep 60", sleeping("1112"), 1},
      {"job-control", "set -m; sleep 1113 & sleep 60", sleeping("1113"), 1},
      {"cleared-flag", "exec " + helper + " clear-subreaper 3", "clear-subreaper", 4},
      {"clone-parent", "exec " + helper + " clone-parent 3", "clone-parent", 4},
      {"nested", "(setsid bash -c 'setsid -f sleep 1114; (sleep 1114 &); sleep 60' &); sleep 60", sleeping("1114"), 2},
  };
  const std::string other_tag = tag_of("other");
  auto other = ReapedChild::spawn(bash("setsid sleep 1119 & set -m; sleep 1119 & sleep 1119", other_tag));
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(testing::wait_until([&] { return with(other_tag, sleeping("1119")).size() == 3; }, 10s));
  const auto others = with(other_tag, sleeping("1119"));
  for (const auto& c : cases) {
    const std::string tag = tag_of(c.name);
    auto child = ReapedChild::spawn(bash(c.script, tag));
    ASSERT_TRUE(child.has_value()) << c.name;
    EXPECT_TRUE(testing::wait_until([&] { return with(tag, c.needle).size() == c.started; }, 10s))
        << c.name << ": " << with(tag, c.needle).size() << " started";
    child->end();
    EXPECT_TRUE(testing::wait_until([&] { return with(tag, c.needle).empty(); }, 10s))
        << c.name << ": " << with(tag, c.needle).size() << " survivor(s)";
    kill_all(tag, c.needle);
  }
  EXPECT_EQ(with(other_tag, sleeping("1119")), others) << "the other command's processes";
  other->end();
  EXPECT_TRUE(testing::wait_until([&] { return with(other_tag, sleeping("1119")).empty(); }, 10s));
  kill_all(other_tag, sleeping("1119"));
}

// Children forking children in new sessions, some orphaning theirs and left unreaped: the
// end outruns them. The storm is bounded by the helper's own count.
TEST(ReapedChild, AForkStormEndsWhole) {
  const std::string tag = tag_of("storm");
  Options o;
  o.argv = {FRIM_TREE_HELPER, "storm", "300"};
  o.stdout_mode = Sink::Null;
  o.env_set = {{"FRIM_TEST_TAG", tag}};
  auto child = ReapedChild::spawn(o);
  ASSERT_TRUE(child.has_value());
  // Well into the storm: half its bound.
  EXPECT_TRUE(testing::wait_until([&] { return with(tag, "storm").size() >= 150; }, 20s));
  child->end();
  EXPECT_TRUE(testing::wait_until([&] { return with(tag, "storm").empty(); }, 30s))
      << with(tag, "storm").size() << " survivor(s)";
  kill_all(tag, "storm");
}

// A zombie in the tree is reaped as it comes: the end completes and leaves nothing.
TEST(ReapedChild, AZombieInTheTreeIsNoObstacle) {
  const std::string tag = tag_of("zombie");
  // The background sleep ends after the exec and stays a zombie: `sleep 1121` never reaps.
  auto child = ReapedChild::spawn(bash("sleep 1 & exec sleep 1121", tag));
  ASSERT_TRUE(child.has_value());
  ASSERT_TRUE(testing::wait_until([&] { return testing::zombie_children_of(child->command_pid()).size() == 1; }, 10s));
  EXPECT_EQ(child->end().signal, SIGKILL);
  EXPECT_TRUE(testing::wait_until([&] { return with(tag, sleeping("1121")).empty(); }, 10s));
  kill_all(tag, sleeping("1121"));
}

// A command that kills its guard is ended by the reaper; one that kills its reaper, by the
// guard. Either way everything ends at once, and the command's end is known.
TEST(ReapedChild, KillingTheGuardOrTheReaperEndsEverything) {
  struct Case {
    std::string name, script;
  } cases[] = {
      {"guard", "setsid sleep 1131 & sleep 0.2; kill -9 $PPID; sleep 60"},
      {"reaper", "setsid sleep 1131 & sleep 0.2; kill -9 $(cut -d' ' -f4 /proc/$PPID/stat); sleep 60"},
  };
  for (const auto& c : cases) {
    const std::string tag = tag_of(c.name);
    auto child = ReapedChild::spawn(bash(c.script, tag));
    ASSERT_TRUE(child.has_value());
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(child->wait().signal, SIGKILL) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.name;
    EXPECT_TRUE(testing::wait_until([&] { return with(tag, "sleep").empty(); }, 10s))
        << c.name << ": " << with(tag, "sleep").size() << " survivor(s)";
    child->end();
    kill_all(tag, "sleep");
  }
}

// Released after its end, a command's background jobs live on (their parent is no longer
// ours); its stdout reaches its end once they let it go.
TEST(ReapedChild, ReleasedJobsLiveOn) {
  const std::string tag = tag_of("release");
  auto child = ReapedChild::spawn(bash("setsid sleep 1141 >/dev/null 2>&1 & sleep 1142 >/dev/null 2>&1 & exit 3", tag));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->wait().code, 3);
  child->release();
  ASSERT_TRUE(testing::wait_until(
      [&] { return with(tag, sleeping("1141")).size() == 1 && with(tag, sleeping("1142")).size() == 1; }, 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(with(tag, sleeping("1141")).size(), 1u);
  EXPECT_EQ(with(tag, sleeping("1142")).size(), 1u);
  kill_all(tag, sleeping("1141"));
  kill_all(tag, sleeping("1142"));
}

TEST(ReapedChild, StartErrorsAreTheProgramsOwn) {
  for (const auto& [argv, cwd, error] : std::vector<std::tuple<std::vector<std::string>, std::string, int>>{
           {{"frim-no-such-program-here"}, "/", ENOENT},
           {{"/tmp"}, "/", EACCES},
           {{"true"}, "/frim/no/such/folder", ENOENT},
       }) {
    Options o;
    o.argv = argv;
    o.cwd = cwd;
    auto c = ReapedChild::spawn(o);
    ASSERT_FALSE(c.has_value()) << argv[0];
    EXPECT_EQ(c.error(), error) << argv[0];
  }
  // Nothing is left of the failed starts: no zombie of ours.
  EXPECT_TRUE(testing::wait_until([] { return testing::zombie_children_of(::getpid()).empty(); }, 5s));
}

}  // namespace
}  // namespace frim::process
