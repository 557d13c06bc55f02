// A remote write or an edit's write-back whose connection ends while the content is on its
// way: the link cut by a relay, or the program killed. The target keeps its old bytes and
// no temporary file is left behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>

#include <chrono>
#include <thread>

#include "link_proxy.hpp"
#include "ssh_test_support.hpp"

using namespace frim::testing;
using frim::Json;
using namespace std::chrono_literals;

namespace {

class SshCutWrite : public RemoteCommandTest {
 protected:
  void SetUp() override {
    RemoteCommandTest::SetUp();
    if (IsSkipped()) return;
    ws_.emplace();
  }
  fs::path at(const std::string& rel) const { return ws_->path() / rel; }
  void make(const std::string& rel, const std::string& content) {
    write_file(at(rel), content);
    const passwd& pw = test_account();
    ASSERT_EQ(::chown(at(rel).c_str(), pw.pw_uid, pw.pw_gid), 0);
  }
  bool temp_files_left() const {
    for (const auto& e : fs::directory_iterator(ws_->path()))
      if (e.path().filename().string().starts_with(".frim_tmp.")) return true;
    return false;
  }
  // The remote command may still be starting when the connection ends, and goes on for
  // a moment after it: its end is its temporary file going away (moved or removed)
  // after it was made. A command that makes none within a few seconds was ended before
  // it could write anything (its first output into the closed channel kills it). The
  // folder is watched from before the call.
  void watch_temp_files() {
    watch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch_, 0);
    ASSERT_GE(::inotify_add_watch(watch_, ws_->str().c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM), 0);
  }
  void wait_for_remote_end() {
    using clock = std::chrono::steady_clock;
    bool made = false, gone = false;
    auto until = clock::now() + 3s;
    while (!(made && gone) && clock::now() < until) {
      pollfd p{watch_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      alignas(inotify_event) char buf[4096];
      ssize_t n = ::read(watch_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + at);
        if (ev->len > 0 && std::string_view(ev->name).starts_with(".frim_tmp.")) {
          if ((ev->mask & IN_CREATE) && !made) until = clock::now() + 20s;
          if (ev->mask & IN_CREATE) made = true;
          if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) gone = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    ::close(watch_);
    watch_ = -1;
    EXPECT_TRUE(!made || gone) << "the remote command did not end";
    EXPECT_FALSE(temp_files_left());
  }
  Json write_args(std::uint16_t port, const std::string& path, const std::string& content) {
    return {{"target", target_json(port)}, {"workspaceRoot", ws_->str()}, {"path", path}, {"content", content}};
  }
  std::optional<UserDir> ws_;
  int watch_ = -1;
};

// New text that differs from the old everywhere, so any part of it would show.
std::string new_text(std::size_t size) {
  std::string s;
  s.reserve(size);
  while (s.size() < size) s += "new line of the replacement text\n";
  s.resize(size);
  return s;
}

TEST_F(SshCutWrite, ALinkCutDuringAWriteLeavesTheOldFile) {
  const std::string old_bytes = "the old content\n";
  const std::string content = new_text(4'000'000);
  for (std::size_t cut_at : {std::size_t{300'000}, std::size_t{1'500'000}, std::size_t{3'000'000}}) {
    SCOPED_TRACE("cut at " + std::to_string(cut_at));
    make("t.txt", old_bytes);
    LinkProxy proxy(main_sshd().port());
    proxy.limit_upstream(cut_at, LinkProxy::AtLimit::Close);
    watch_temp_files();
    auto r = call("ssh_write_workspace_file", write_args(proxy.port(), "t.txt", content));
    EXPECT_EQ(r.code, 1) << "cut at " << cut_at << " answered " << r.out;
    EXPECT_TRUE(proxy.limit_reached_at().has_value()) << cut_at;
    wait_for_remote_end();
    std::string now = read_file(at("t.txt"));
    EXPECT_TRUE(now == old_bytes) << "cut at " << cut_at << ": the target holds " << now.size() << " bytes";
  }
}

TEST_F(SshCutWrite, ALinkCutDuringAnEditsWriteBackLeavesTheOldFile) {
  std::string old_bytes = new_text(3'000'000);
  old_bytes.replace(0, 3, "NEW");
  make("e.txt", old_bytes);
  // The read step sends little; the cut falls into the write-back.
  LinkProxy proxy(main_sshd().port());
  proxy.limit_upstream(1'200'000, LinkProxy::AtLimit::Close);
  watch_temp_files();
  Json args = {{"target", target_json(proxy.port())},
               {"workspaceRoot", ws_->str()},
               {"path", "e.txt"},
               {"oldStr", "new"},
               {"newStr", "old"},
               {"replaceAll", true}};
  auto r = call("ssh_edit_workspace_file", args);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_TRUE(proxy.limit_reached_at().has_value());
  wait_for_remote_end();
  std::string now = read_file(at("e.txt"));
  EXPECT_TRUE(now == old_bytes) << "the target holds " << now.size() << " bytes";
}

TEST_F(SshCutWrite, TheProgramKilledDuringAWriteLeavesTheOldFile) {
  const std::string old_bytes = "kept\n";
  make("k.txt", old_bytes);
  // The relay passes 1.5 MB of the upload and holds the rest, so the kill surely falls
  // in the middle of it; the server sees the connection end once the program is dead.
  std::optional<LinkProxy> proxy(std::in_place, main_sshd().port());
  proxy->limit_upstream(1'500'000, LinkProxy::AtLimit::Stall);
  const std::uint16_t port = proxy->port();
  watch_temp_files();
  frim::process::Options o;
  o.argv = {FRIM_INVOKE, "--stdin"};
  o.stdin_mode = frim::process::Stdin::Pipe;
  o.stdout_mode = frim::process::Sink::Null;
  o.stderr_mode = frim::process::Sink::Null;
  o.env_set = {{"HOME", home_->path().string()}};
  auto child = frim::process::Child::spawn(o);
  ASSERT_TRUE(child);
  std::string request =
      Json{{"id", 1}, {"cmd", "ssh_write_workspace_file"}, {"args", write_args(port, "k.txt", new_text(4'000'000))}}
          .dump() +
      "\n";
  std::thread feed([&, fd = child->release_stdin()] {
    std::string_view rest = request;
    while (!rest.empty()) {
      ssize_t n = ::write(fd, rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
  auto until = std::chrono::steady_clock::now() + 60s;
  while (!proxy->limit_reached_at() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(proxy->limit_reached_at().has_value());
  ::kill(child->pid(), SIGKILL);
  child->wait();
  feed.join();
  proxy.reset();
  wait_for_remote_end();
  std::string now = read_file(at("k.txt"));
  EXPECT_TRUE(now == old_bytes) << "the target holds " << now.size() << " bytes";
}

}  // namespace
