// The confined remote commands against a workspace whose links lead out of it: a 0600
// secret of the remote user's own, outside the root, reached through a link to it, a link
// to its folder, a link to the root's parent, a chain of links and a link in a subfolder
// that climbs back out. Every command refuses each with the escape text before it reads
// or writes a byte there, on a host with GNU tools and on one with BusyBox's only.
#include <gtest/gtest.h>

#include "busybox_host.hpp"
#include "ssh_test_support.hpp"

using namespace frim::testing;
using frim::Json;

namespace {

// A folder owned by `a`, removed afterwards.
class OwnedDir {
 public:
  explicit OwnedDir(const Account& a) : dir_(make_temp_dir("frim-ssh-ws.")), a_(a) {
    if (::chown(dir_.c_str(), a.uid, a.gid) != 0) throw std::runtime_error("chown failed");
  }
  ~OwnedDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }
  std::string str() const { return dir_.string(); }
  // A file or folder below, made by root and given to the account.
  void file(const std::string& rel, const std::string& content, fs::perms mode = fs::perms(0644)) const {
    fs::create_directories((dir_ / rel).parent_path());
    write_file(dir_ / rel, content, mode);
    own(rel);
  }
  void folder(const std::string& rel) const {
    fs::create_directories(dir_ / rel);
    own(rel);
  }
  void link(const std::string& target, const std::string& rel) const {
    fs::create_symlink(target, dir_ / rel);
    own(rel);
  }

 private:
  void own(const std::string& rel) const {
    if (::lchown((dir_ / rel).c_str(), a_.uid, a_.gid) != 0) throw std::runtime_error("lchown failed");
  }
  fs::path dir_;
  Account a_;
};

struct Host {
  const char* label;
  bool busybox;
};
void PrintTo(const Host& h, std::ostream* os) { *os << h.label; }

class SshConfinement : public ::testing::TestWithParam<Host> {
 protected:
  void SetUp() override {
    if (!is_root()) GTEST_SKIP() << "needs root to run sshd and create test accounts";
    if (GetParam().busybox) {
      std::string why;
      auto a = busybox_account(why);
      ASSERT_TRUE(a) << why;
      account_ = *a;
      port_ = busybox_sshd().port();
    } else {
      const passwd& pw = test_account();
      account_ = Account{pw.pw_name, pw.pw_dir, pw.pw_uid, pw.pw_gid};
      port_ = main_sshd().port();
    }
    home_.emplace();
    ws_.emplace(account_);
    out_.emplace(account_);
    out_->file("secret.txt", "TOP SECRET\n", fs::perms(0600));
    const std::string out = out_->str(), out_name = out_->path().filename().string();
    ws_->file("real.txt", "inside\n");
    ws_->folder("sub");
    ws_->link(out + "/secret.txt", "leak");
    ws_->link(out, "dirlink");
    ws_->link("..", "up");
    ws_->link("c2", "c1");
    ws_->link("sub/c3", "c2");
    ws_->link("../../" + out_name + "/secret.txt", "sub/c3");
    ws_->link("../..", "sub/back");
    // Links that stay inside work as before.
    ws_->link("real.txt", "alias");
    ws_->link("../real.txt", "sub/inner");
    ws_->link("sub", "sublink");
    secret_paths_ = {"leak", "dirlink/secret.txt", "up/" + out_name + "/secret.txt", "c1",
                     "sub/back/" + out_name + "/secret.txt"};
  }
  Json target() const { return account_target(port_, account_.name); }
  Json in_ws(Json extra) const {
    Json a = {{"target", target()}, {"workspaceRoot", ws_->str()}};
    a.update(extra);
    return a;
  }
  std::string escape(const std::string& path) const {
    return "Path '" + path + "' escapes workspace root '" + ws_->str() + "'";
  }
  Invoked call(const std::string& cmd, const Json& args) { return invoke(cmd, args, home_->path()); }
  std::vector<std::string> outside_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_->path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  Account account_;
  std::uint16_t port_ = 0;
  std::optional<TempHome> home_;
  std::optional<OwnedDir> ws_, out_;
  std::vector<std::string> secret_paths_;
};

TEST_P(SshConfinement, TheSecretIsRefusedEveryWayByEveryCommand) {
  int refused = 0, asked = 0;
  for (const auto& path : secret_paths_) {
    struct Ask {
      const char* cmd;
      Json args;
    };
    const Ask asks[] = {
        {"ssh_read_workspace_file", in_ws({{"path", path}})},
        {"ssh_edit_workspace_file", in_ws({{"path", path}, {"oldStr", "not in the secret"}, {"newStr", "x"}})},
        {"ssh_edit_workspace_file", in_ws({{"path", path}, {"oldStr", "TOP"}, {"newStr", "x"}})},
        {"ssh_write_workspace_file", in_ws({{"path", path}, {"content", "overwritten"}})},
        {"ssh_git_file_diff", {{"target", target()}, {"path", ws_->str()}, {"relPath", path}}},
    };
    for (const auto& a : asks) {
      Invoked r = call(a.cmd, a.args);
      ++asked;
      EXPECT_EQ(r.code, 1) << a.cmd << " " << path << " answered " << r.out;
      EXPECT_EQ(error_of(r), escape(path)) << a.cmd << " " << path;
      EXPECT_EQ(r.out.find("TOP SECRET"), std::string::npos) << a.cmd << " " << path;
      if (r.code == 1 && error_of(r) == escape(path)) ++refused;
    }
  }
  // The edit refused before its read: "not in the secret" was never looked for.
  for (const std::string cwd : {"dirlink", "up", "sub/back"}) {
    Invoked r = call("ssh_grep_workspace", in_ws({{"cwd", cwd}, {"pattern", "TOP SECRET"}}));
    ++asked;
    EXPECT_EQ(error_of(r), escape(cwd)) << cwd << " answered " << r.out;
    if (r.code == 1 && error_of(r) == escape(cwd)) ++refused;
  }
  EXPECT_EQ(read_file(out_->path() / "secret.txt"), "TOP SECRET\n");
  EXPECT_EQ(outside_names(), std::vector<std::string>{"secret.txt"});
  std::cout << GetParam().label << ": " << refused << " of " << asked << " attempts refused\n";
}

TEST_P(SshConfinement, LinksThatStayInsideStillWork) {
  for (const std::string path : {"alias", "sub/inner", "sublink/inner"}) {
    Invoked r = call("ssh_read_workspace_file", in_ws({{"path", path}}));
    EXPECT_EQ(r.code, 0) << path << ": " << r.err;
    EXPECT_EQ(r.reply, "inside\n") << path;
  }
  Invoked w = call("ssh_write_workspace_file", in_ws({{"path", "sublink/inner"}, {"content", "changed\n"}}));
  EXPECT_EQ(w.code, 0) << w.err;
  EXPECT_EQ(read_file(ws_->path() / "real.txt"), "changed\n");
  EXPECT_TRUE(fs::is_symlink(ws_->path() / "sub/inner"));
  Invoked g = call("ssh_grep_workspace", in_ws({{"cwd", "."}, {"pattern", "changed"}}));
  EXPECT_EQ(g.code, 0) << g.err;
  EXPECT_EQ(g.reply.dump(), R"([{"file":"real.txt","line":1,"text":"changed"}])");
  Invoked sub = call("ssh_grep_workspace", in_ws({{"cwd", "sublink"}, {"pattern", "changed"}}));
  EXPECT_EQ(sub.reply, Json::array()) << sub.err;  // links inside the folder searched are not followed
}

INSTANTIATE_TEST_SUITE_P(Hosts, SshConfinement,
                         ::testing::Values(Host{"GNU tools", false}, Host{"BusyBox and dash", true}),
                         [](const auto& info) { return info.param.busybox ? "BusyBox" : "Gnu"; });

}  // namespace
