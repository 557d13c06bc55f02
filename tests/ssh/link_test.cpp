// Remote commands over bad links: a relay of the test's own between the client and the
// real OpenSSH server slows the link down, pauses it, or stops forwarding for good.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ssh/commands.hpp"
#include "ssh/connection.hpp"
#include "ssh/exec.hpp"
#include "ssh_test_support.hpp"

using namespace frim::testing;
namespace ssh = frim::ssh;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

class SshLink : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!is_root()) GTEST_SKIP() << "needs root to run sshd";
    home_.emplace();
    ws_.emplace();
    proxy_.emplace(main_sshd().port());
  }
  ssh::SshTarget target() const { return key_target(proxy_->port()); }
  // A file of the test account's in the scratch folder.
  std::string make(const std::string& name, const std::string& content) {
    fs::path p = ws_->path() / name;
    write_file(p, content);
    const passwd& pw = test_account();
    if (::chown(p.c_str(), pw.pw_uid, pw.pw_gid) != 0) throw std::runtime_error("chown failed");
    return p.string();
  }
  // Waits until `p` exists: the remote command has started.
  static bool wait_for(const fs::path& p, std::chrono::seconds limit = 20s) {
    auto until = steady_clock::now() + limit;
    while (!fs::exists(p)) {
      if (steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::optional<TempHome> home_;
  std::optional<UserDir> ws_;
  std::optional<LinkProxy> proxy_;
};

// Printable text that is valid UTF-8 and does not compress into a few packets.
std::string text_of(std::size_t size) {
  std::string s;
  s.reserve(size);
  std::uint32_t x = 12345;
  while (s.size() < size) {
    x = x * 1103515245u + 12345u;
    s += static_cast<char>('!' + (x >> 16) % 90);
    if (s.size() % 100 == 99) s += '\n';
  }
  s.resize(size);
  return s;
}

TEST_F(SshLink, ASlowReadThatIsStillReceivingOutlastsTheOldDeadline) {
  // 1 MiB comes back as about 1.42 MB of base64: some 36 s at this pace, past the read's
  // 30 s, while data never stops arriving.
  const std::string content = text_of(1'048'576);
  const std::string file = make("slow.txt", content);
  proxy_->throttle(40'000);
  auto start = steady_clock::now();
  auto r = ssh::ssh_read_workspace_file(target(), ws_->str(), file);
  auto took = steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error() << " after " << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
  EXPECT_TRUE(*r == content);
  EXPECT_GT(took, 30s) << "the link was not slow enough to pass the old deadline";
}

TEST_F(SshLink, ADeadlineSinceOutputHoldsWhileOutputArrives) {
  const std::string file = make("some.txt", text_of(220'000));
  const std::string encoded = "base64 < " + file;
  struct Case {
    const char* name;
    std::string command;
    std::uint64_t throttle;
    ssh::Deadline kind;
    bool timed_out;
    std::size_t min_output;  // bytes of standard output at least
  };
  // About 300 kB of base64 at 100 kB/s: some 3 s of steady output against a 1 s time-out.
  const Case cases[] = {
      {"steady output past the time-out", encoded, 100'000, ssh::Deadline::SinceOutput, false, 297'000},
      {"the same against a total deadline", encoded, 100'000, ssh::Deadline::Total, true, 1},
      {"silent for the time-out after some output", "echo a; sleep 4; echo b", 0, ssh::Deadline::SinceOutput, true, 2},
  };
  for (const auto& c : cases) {
    proxy_->throttle(c.throttle);
    auto start = steady_clock::now();
    auto r = ssh::run_remote_command(target(), c.command, std::nullopt, 1000, c.kind);
    auto took = steady_clock::now() - start;
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->timed_out, c.timed_out) << c.name;
    EXPECT_GE(r->stdout.size(), c.min_output) << c.name;
    if (c.timed_out) {
      EXPECT_EQ(r->exit_code, -1) << c.name;
      EXPECT_LT(took, 3s) << c.name;
    } else {
      EXPECT_EQ(r->exit_code, 0) << c.name;
      EXPECT_GT(took, 2s) << c.name << ": the output came too fast to test anything";
    }
  }
}

// The test sets the inactivity limit short; the link drops for less and for more.
TEST_F(SshLink, ALinkDownPastTheInactivityLimitIsAConnectionLoss) {
  ShortLimits limits({.inactivity = 1500ms, .keep_alive_interval = 500ms});
  struct Case {
    milliseconds down;
    bool lost;
  };
  const Case cases[] = {{700ms, false}, {4000ms, true}};
  int round = 0;
  for (const auto& c : cases) {
    fs::path started = ws_->path() / ("started" + std::to_string(round++));
    const std::string command = "echo before; touch " + started.string() + "; sleep 3; echo after";
    steady_clock::time_point answered;
    auto call = std::async(std::launch::async, [&] {
      auto r = ssh::ssh_exec_command(target(), command, 30'000);
      answered = steady_clock::now();
      return r;
    });
    ASSERT_TRUE(wait_for(started));
    std::this_thread::sleep_for(100ms);
    proxy_->pause();
    auto down_at = steady_clock::now();
    std::this_thread::sleep_for(c.down);
    proxy_->resume();
    auto r = call.get();
    auto ended = answered - down_at;
    if (!c.lost) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->exit_code, 0);
      EXPECT_EQ(r->stdout_text, "before\nafter\n");
    } else {
      ASSERT_FALSE(r) << "answered exit " << r->exit_code << " with output '" << r->stdout_text << "'";
      EXPECT_EQ(r.error(), "SSH connection lost: no complete packet from the server for 1500 ms");
      EXPECT_LT(ended, 1500ms + 2s);
    }
  }
}

TEST_F(SshLink, AWriteIntoALinkThatStopsForwardingEndsWithinTheInactivityLimit) {
  // Keep-alives fall due before the limit, as with the real values (10 s and 15 s):
  // nothing but the inactivity limit may end the call.
  const auto limit = 1500ms;
  ShortLimits limits({.inactivity = limit, .keep_alive_interval = 1000ms});
  const std::string content = text_of(4'000'000);
  const std::string file = (ws_->path() / "big.txt").string();
  // Past the handshake and well into the content: from then on nothing more reaches
  // the server and nothing comes back.
  proxy_->limit_upstream(300'000, LinkProxy::AtLimit::Stall);
  auto call = std::async(std::launch::async,
                         [&] { return ssh::ssh_write_workspace_file(target(), ws_->str(), file, content); });
  bool ended = call.wait_for(30s) == std::future_status::ready;
  auto stalled_at = proxy_->limit_reached_at();
  auto now = steady_clock::now();
  // A call still blocked is released by taking the link down for good.
  if (!ended) proxy_.reset();
  auto r = call.get();
  ASSERT_TRUE(ended) << "the write was still blocked 30 s after it began";
  ASSERT_TRUE(stalled_at);
  auto took = now - *stalled_at;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SSH stdin write failed: no complete packet from the server for 1500 ms");
  EXPECT_LT(took, limit + 1500ms);
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
