// ssh_git_status and ssh_git_file_diff through the command table, in repositories the
// test account makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ssh/paths.hpp"
#include "ssh_test_support.hpp"
#include "util/text.hpp"

using namespace frim::testing;
using frim::Json;

namespace {

class SshGit : public RemoteCommandTest {
 protected:
  void SetUp() override {
    RemoteCommandTest::SetUp();
    if (IsSkipped()) return;
    ws_.emplace();
    repo_ = ws_->str() + "/repo";
    std::string script =
        "set -e; cd " + ws_->str() +
        " && export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@e GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@e"
        " && git init -q -b main repo && cd repo"
        " && printf 'old\\n' > f.txt && printf 'x\\n' > gone.txt && printf 'q\\n' > \"it's a file.txt\""
        " && printf 'a\\n' > 'a -> b.txt' && printf 'q\\n' > '\"q\"'"
        " && git add . && git commit -q -m one"
        " && printf 'new\\n' > f.txt && git mv gone.txt moved.txt && printf 'u\\n' > 'new file.txt'"
        " && printf 'b\\n' >> 'a -> b.txt' && printf 'r\\n' >> '\"q\"'"
        " && printf 'n\\n' > \"$(printf '\\303\\251t\\303\\251.txt')\" && printf 'n\\n' > \"$(printf 'nl\\nname.txt')\""
        " && printf 'q2\\n' >> \"it's a file.txt\""
        " && git worktree add -q ../wt"
        " && cd .. && git init -q -b main fresh && cd fresh && printf 'a\\n' > s.txt && git add s.txt"
        " && printf 'b\\n' >> s.txt && mkdir ../plain";
    auto r = as_user(script);
    ASSERT_EQ(r.status.code.value_or(-1), 0) << r.err;
  }
  Json status(const std::string& path) { return ok("ssh_git_status", {{"target", target()}, {"path", path}}); }
  Json diff(const std::string& path, const std::string& rel) {
    return ok("ssh_git_file_diff", {{"target", target()}, {"path", path}, {"relPath", rel}});
  }
  std::optional<UserDir> ws_;
  std::string repo_;
};

TEST_F(SshGit, StatusOfARepository) {
  Json s = status(repo_ + "/./");
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"isRepo", "branch", "files", "worktrees"}));
  EXPECT_EQ(s["isRepo"], true);
  EXPECT_EQ(s["branch"], "main");
  std::vector<std::string> files;
  for (const auto& f : s["files"]) {
    EXPECT_EQ(keys_of(f), (std::vector<std::string>{"status", "path"}));
    files.push_back(f["status"].get<std::string>() + "|" + f["path"].get<std::string>());
  }
  std::sort(files.begin(), files.end());
  // Paths as git prints them: a name that holds blanks, quotes or line feeds is quoted, so
  // it reads as neither a rename nor another name; letters beyond ASCII stay letters.
  const std::vector<std::string> expected = {R"(??|"new file.txt")",
                                             R"(??|"nl\nname.txt")",
                                             "??|\xC3\xA9t\xC3\xA9.txt",
                                             R"(M|"\"q\"")",
                                             R"(M|"a -> b.txt")",
                                             R"(M|"it's a file.txt")",
                                             "M|f.txt",
                                             "R|gone.txt -> moved.txt"};
  EXPECT_EQ(files, expected);
  // And git's own lines on the host, entry for entry.
  auto own = as_user("cd " + repo_ + " && git -c core.quotePath=false status --porcelain");
  ASSERT_EQ(own.status.code.value_or(-1), 0) << own.err;
  std::vector<std::string> lines;
  for (std::string_view rest = own.out; !rest.empty();) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    lines.push_back(std::string(frim::text::trim(line.substr(0, 2))) + "|" + std::string(line.substr(3)));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(s["worktrees"], (Json{repo_, ws_->str() + "/wt"}));

  // The local command answers with the same record, entry for entry. It runs as root
  // here, in the test account's repository, which git accepts only when told to.
  frim::process::Options o;
  o.argv = {FRIM_INVOKE, "git_workspace_status", Json{{"cwd", repo_}}.dump()};
  o.env_set = {{"HOME", home_->path().string()},
               {"GIT_CONFIG_COUNT", "1"},
               {"GIT_CONFIG_KEY_0", "safe.directory"},
               {"GIT_CONFIG_VALUE_0", "*"}};
  auto local = frim::process::run(o);
  ASSERT_TRUE(local && local->status.code == 0) << (local ? local->err : "");
  EXPECT_EQ(Json::parse(local->out).dump(), status(repo_).dump());

  // The .git folder itself: its branch, and no changes (it has no work tree).
  Json inside = status(repo_ + "/.git");
  EXPECT_EQ(inside["isRepo"], true);
  EXPECT_EQ(inside["branch"], "main");
  EXPECT_EQ(inside["files"], Json::array());
}

TEST_F(SshGit, NotARepository) {
  const std::string none = R"({"isRepo":false,"branch":"","files":[],"worktrees":[]})";
  EXPECT_EQ(status(ws_->str() + "/plain").dump(), none);
  EXPECT_EQ(status(ws_->str() + "/does-not-exist").dump(), none);
  EXPECT_EQ(fails("ssh_git_status", {{"target", unreachable()}, {"path", repo_}}),
            "SSH connect to 127.0.0.1:" + std::to_string(closed_port_) + " failed: Connection refused (os error 111)");
}

TEST_F(SshGit, DiffAgainstTheLastCommitOrTheIndex) {
  std::string changed = diff(repo_, "f.txt");
  EXPECT_NE(changed.find("-old\n+new\n"), std::string::npos) << changed;
  EXPECT_EQ(diff(repo_ + "/", repo_ + "/f.txt"), changed);  // absolute inside the folder: the same path
  std::string quoted = diff(repo_, "it's a file.txt");
  EXPECT_NE(quoted.find("+q2\n"), std::string::npos) << quoted;
  std::string whole = diff(repo_, "");
  EXPECT_NE(whole.find("+new\n"), std::string::npos);
  EXPECT_NE(whole.find("+q2\n"), std::string::npos);

  // No commit yet: the working tree against the index.
  std::string fresh = diff(ws_->str() + "/fresh", "s.txt");
  EXPECT_NE(fresh.find(" a\n+b\n"), std::string::npos) << fresh;

  EXPECT_EQ(diff(repo_, "new file.txt"), "");  // untracked: no change either way
  EXPECT_EQ(diff(ws_->str() + "/plain", "x"), "");
  EXPECT_EQ(fails("ssh_git_file_diff", {{"target", unreachable()}, {"path", repo_}, {"relPath", "../other/a.txt"}}),
            "Path '../other/a.txt' escapes workspace root '" + repo_ + "'");
  EXPECT_EQ(fails("ssh_git_file_diff", {{"target", unreachable()}, {"path", "rel/repo"}, {"relPath", "a.txt"}}),
            "Remote path must be absolute: a.txt");
}

// A host's repository that names programs for git to run gets none of them run, through
// the status or the diff (the local commands' test has the cases; each program touches a
// file of its own). A filter git cannot be told to switch off stops git, and the diff says
// why.
TEST_F(SshGit, RunsNothingTheRepositoryNames) {
  std::ifstream in(std::string(FRIM_SOURCE_DIR) + "/tests/support/git_hostile_repo.sh");
  std::stringstream script;
  script << in.rdbuf();
  ASSERT_FALSE(script.str().empty());
  const std::string marks = ws_->str() + "/marks";
  auto make = [&](const std::string& name) {
    const std::string repo = ws_->str() + "/" + name;
    auto r = as_user("bash -c " + frim::ssh::shq(script.str()) + " make " + repo + " " + marks + " " + name);
    EXPECT_EQ(r.status.code.value_or(-1), 0) << r.err;
    return repo;
  };
  std::vector<std::string> fired;
  for (const std::string name : {"fsmonitor", "hook", "pager", "external", "textconv", "clean", "smudge", "process",
                                 "submodule", "worktree", "lazy-fetch"}) {
    SCOPED_TRACE(name);
    const std::string repo = make(name);
    Json st = status(repo);
    EXPECT_EQ(st["isRepo"], true);
    EXPECT_EQ(st["files"].size(), name == "lazy-fetch" ? 1u : name == "submodule" ? 4u : 3u) << st.dump();
    const std::string file = name == "textconv" ? "t.bin" : name == "lazy-fetch" ? "a.txt" : "c.flt";
    const std::string d = diff(repo, file);
    if (name == "lazy-fetch")
      EXPECT_EQ(d, "");
    else
      EXPECT_NE(d.find(file == "t.bin" ? " b\n+y\n" : " c\n+z\n"), std::string::npos) << d;
    if (fs::exists(marks + "/" + name)) fired.push_back(name);
  }
  EXPECT_EQ(fired, std::vector<std::string>{});

  const std::string stopped = make("uncarriable");
  EXPECT_EQ(status(stopped)["isRepo"], false);
  EXPECT_EQ(
      fails("ssh_git_file_diff", {{"target", target()}, {"path", stopped}, {"relPath", "c.flt"}}),
      "git was not run in " + stopped + ": its configuration names the filter \"a=b\", which cannot be switched off");
  EXPECT_FALSE(fs::exists(marks + "/uncarriable"));
}

}  // namespace
