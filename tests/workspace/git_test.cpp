#include <gtest/gtest.h>

#include <filesystem>

#include "support.hpp"
#include "util/git_guard.hpp"
#include "util/text.hpp"
#include "workspace/git.hpp"

namespace frim::workspace {
namespace {

using testing::call_err;
using testing::call_ok;
using testing::TempDir;
using testing::write_file;

// Runs a shell line for the test's setup; fails the test when it fails.
void sh(const std::string& cwd, const std::string& line) {
  process::Options o;
  o.argv = {"bash", "-c", line};
  o.cwd = cwd;
  o.env_set = {{"GIT_AUTHOR_NAME", "T"},     {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
               {"GIT_COMMITTER_NAME", "T"},  {"GIT_COMMITTER_EMAIL", "t@example.invalid"},
               {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  auto r = process::run(o);
  ASSERT_TRUE(r && r->status.code == 0) << line << "\n" << (r ? r->err : "");
}

Json status(const std::string& cwd) { return call_ok("git_workspace_status", {{"cwd", cwd}}); }

std::vector<std::string> files(const Json& st) {
  std::vector<std::string> out;
  for (const auto& f : st["files"]) out.push_back(f["status"].get<std::string>() + "|" + f["path"].get<std::string>());
  return out;
}

TEST(GitPorcelain, ParsesColumnsAndPaths) {
  using namespace std::string_view_literals;
  auto f = parse_porcelain_status(
      " M src/a.ts\n?? \"notes \\n\\\"m\\\".md\"\r\nR  old.txt -> \"new \\303\\251\"\nMM\nAB \n"
      " M \"a -> b.txt\"\n?? \xC3\xA9 x\n"sv);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0].status, "M");
  EXPECT_EQ(f[0].path, "src/a.ts");
  EXPECT_EQ(f[1].status, "??");
  EXPECT_EQ(f[1].path, R"("notes \n\"m\".md")");  // as git printed it
  EXPECT_EQ(f[2].status, "R");
  EXPECT_EQ(f[2].path, R"(old.txt -> "new \303\251")");
  EXPECT_EQ(f[3].path, R"("a -> b.txt")");
  EXPECT_EQ(f[4].path, "\xC3\xA9 x");  // no trimming, no escapes git did not write
  // An entry whose fourth byte lies inside a character still gives valid UTF-8.
  auto odd = parse_porcelain_status("A\xC3\xA9x\n"sv);
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_TRUE(text::is_valid_utf8(odd[0].status));
  EXPECT_TRUE(text::is_valid_utf8(odd[0].path));
  EXPECT_EQ(
      parse_worktree_list(
          "worktree /a\r\nHEAD 123\nbranch refs/heads/main\n\nworktree  /b c \ndetached\nworktree \nworktreeX /z\n"
          "worktree /\xC3"),
      (std::vector<std::string>{"/a", "/b c", "", "/\xEF\xBF\xBD"}));
}

TEST(GitWorkspaceStatus, NotARepositoryOrNoCommits) {
  TempDir t;
  const Json empty = {{"isRepo", false}, {"branch", ""}, {"files", Json::array()}, {"worktrees", Json::array()}};
  EXPECT_EQ(status(t.path()).dump(), empty.dump());
  EXPECT_EQ(status(t / "missing").dump(), empty.dump());
  sh(t.path(), "git init -q -b main repo && echo x > repo/a.txt && git -C repo add a.txt");
  EXPECT_EQ(status(t / "repo").dump(), empty.dump());
}

TEST(GitWorkspaceStatus, ChangesInGitsOrder) {
  TempDir t;
  const std::string r = t / "repo";
  sh(t.path(), "git init -q -b main repo");
  sh(r, "printf 'one\\n' > a.txt && printf 'old\\n' > old.txt && git add . && git commit -qm init");
  Json clean = status(r);
  EXPECT_EQ(clean["isRepo"], true);
  EXPECT_EQ(clean["branch"], "main");
  EXPECT_EQ(clean["files"], Json::array());
  EXPECT_EQ(clean["worktrees"], Json::array({r}));
  sh(r,
     "git mv old.txt new.txt && printf 'two\\n' >> a.txt && printf 'n' > notes.md && printf x > 'sp ace.txt' && printf "
     "x > $'\\xc3\\xa9.txt'");
  sh(r, "printf x > $'nl\\nname.txt'");
  EXPECT_EQ(files(status(r)), (std::vector<std::string>{"M|a.txt", "R|old.txt -> new.txt", R"(??|"nl\nname.txt")",
                                                        "??|notes.md", R"(??|"sp ace.txt")", "??|\xC3\xA9.txt"}));
}

// Each path exactly as git prints it to a person: a name that looks like a rename, holds
// quotes or a line feed is quoted, so it cannot be read as another name or another entry.
TEST(GitWorkspaceStatus, PathsAsGitPrintsThem) {
  TempDir t;
  const std::string r = t / "repo";
  sh(t.path(), "git init -q -b main repo");
  const std::vector<std::string> names = {"a -> b.txt", "\"q\"", "sp ace.txt", "\xC3\xA9.txt", "l\nf.txt", "old.txt"};
  for (const auto& name : names) write_file(r + "/" + name, "one\n");
  sh(r, "git add -A && git commit -qm init");
  for (const auto& name : names) write_file(r + "/" + name, "two\n");
  sh(r, "git mv old.txt 'new \"n\".txt'");
  const std::vector<std::string> expected = {R"(M|"\"q\"")",      R"(M|"a -> b.txt")",
                                             R"(M|"l\nf.txt")",   R"(RM|old.txt -> "new \"n\".txt")",
                                             R"(M|"sp ace.txt")", "M|\xC3\xA9.txt"};
  EXPECT_EQ(files(status(r)), expected);

  // And git's own lines, entry for entry.
  process::Options o;
  o.argv = {"git", "-c", "core.quotePath=false", "status", "--porcelain"};
  o.cwd = r;
  auto own = process::run(o);
  ASSERT_TRUE(own && own->status.code == 0);
  std::vector<std::string> lines;
  for (std::string_view rest = own->out; !rest.empty();) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    lines.push_back(std::string(text::trim(line.substr(0, 2))) + "|" + std::string(line.substr(3)));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
  }
  EXPECT_EQ(lines, expected);
}

TEST(GitWorkspaceStatus, DetachedHeadAndLinkedWorktree) {
  TempDir t;
  const std::string r = t / "repo";
  sh(t.path(), "git init -q -b main repo");
  sh(r, "echo a > a && git add a && git commit -qm one && echo b >> a && git commit -qam two");
  sh(r, "git worktree add -q ../linked HEAD~1");
  Json st = status(r);
  EXPECT_EQ(st["worktrees"], Json::array({r, t / "linked"}));
  Json linked = status(t / "linked");
  EXPECT_EQ(linked["branch"], "HEAD");
  sh(r, "git checkout -q --detach HEAD");
  EXPECT_EQ(status(r)["branch"], "HEAD");
}

// The .git folder itself has no work tree: git answers its branch and no changes, and the
// look for filters does not stand in the way.
TEST(GitWorkspaceStatus, TheGitFolderItself) {
  TempDir t;
  const std::string r = t / "repo";
  sh(t.path(), "git init -q -b main repo");
  sh(r, "echo a > a && git add a && git commit -qm one && echo b >> a");
  Json st = status(r + "/.git");
  EXPECT_EQ(st["isRepo"], true);
  EXPECT_EQ(st["branch"], "main");
  EXPECT_EQ(st["files"], Json::array());
  EXPECT_EQ(call_ok("git_file_diff", {{"cwd", r + "/.git"}, {"relPath", "a"}}), "");
}

TEST(GitFileDiff, AgainstHeadThenAgainstTheIndex) {
  TempDir t;
  const std::string r = t / "repo";
  sh(t.path(), "git init -q -b main repo");
  sh(r, "printf 'l1\\nl2\\n' > f.txt && printf 'c\\n' > clean.txt && git add . && git commit -qm init");
  sh(r, "printf 'l1\\nstaged\\n' > f.txt && git add f.txt && printf 'l1\\nstaged\\nunstaged\\n' > f.txt");
  std::string diff = call_ok("git_file_diff", {{"cwd", r}, {"relPath", "f.txt"}});
  EXPECT_NE(diff.find("+staged"), std::string::npos) << diff;
  EXPECT_NE(diff.find("+unstaged"), std::string::npos) << diff;
  EXPECT_NE(diff.find("-l2"), std::string::npos) << diff;
  sh(r, "printf 'new\\n' > added.txt && git add added.txt");
  EXPECT_NE(call_ok("git_file_diff", {{"cwd", r}, {"relPath", "added.txt"}}).get<std::string>().find("+new"),
            std::string::npos);
  EXPECT_EQ(call_ok("git_file_diff", {{"cwd", r}, {"relPath", "clean.txt"}}), "");
  EXPECT_EQ(call_ok("git_file_diff", {{"cwd", r}, {"relPath", "nope.txt"}}), "");
  EXPECT_EQ(call_ok("git_file_diff", {{"cwd", t.path()}, {"relPath", "x"}}), "");  // not a repository
}

TEST(GitFileDiff, WithoutCommitsFallsBackToTheWorktreeAgainstTheIndex) {
  TempDir t;
  const std::string r = t / "repo";
  sh(t.path(), "git init -q -b main repo");
  sh(r, "printf 'a\\n' > f.txt && git add f.txt && printf 'a\\nb\\n' > f.txt");
  std::string diff = call_ok("git_file_diff", {{"cwd", r}, {"relPath", "f.txt"}});
  EXPECT_NE(diff.find("+b"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("+a"), std::string::npos) << diff;
}

// A folder that came with its .git (an archive, a shared disk) runs none of the programs
// its configuration names, however a status or a diff is asked for. Each case's program
// touches a file of its own (see the script); a status and a diff of every changed file
// touch none, and still answer what git sees. (A pager runs only on a terminal, so that
// case cannot show a difference here; it stays to keep the option in the test's sight.)
TEST(GitRunsNothingTheRepositoryNames, StatusAndDiffStartNoProgramOfTheRepository) {
  TempDir t;
  const std::string script = std::string(FRIM_SOURCE_DIR) + "/tests/support/git_hostile_repo.sh";
  const std::string marks = t / "marks";
  const std::vector<std::string> changed = {"M|c.flt", "M|f.txt", "M|t.bin"};
  struct Case {
    std::string name;
    std::vector<std::string> files;  // the status's entries
  };
  const std::vector<Case> cases = {
      {"fsmonitor", changed}, {"hook", changed},           {"pager", changed},
      {"external", changed},  {"textconv", changed},       {"clean", changed},
      {"smudge", changed},    {"process", changed},        {"submodule", {"M|c.flt", "M|f.txt", "M|sub", "M|t.bin"}},
      {"worktree", changed},  {"lazy-fetch", {"M|a.txt"}},
  };
  std::vector<std::string> fired;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string repo = t / c.name;
    sh(t.path(), "bash " + script + " " + repo + " " + marks + " " + c.name);
    EXPECT_EQ(files(status(repo)), c.files);
    if (c.name == "lazy-fetch") {
      // The blob is not here and is not fetched: git answers nothing.
      EXPECT_EQ(call_ok("git_file_diff", {{"cwd", repo}, {"relPath", "a.txt"}}), "");
    } else {
      EXPECT_NE(call_ok("git_file_diff", {{"cwd", repo}, {"relPath", "f.txt"}}).get<std::string>().find("+x\n"),
                std::string::npos);
      EXPECT_NE(call_ok("git_file_diff", {{"cwd", repo}, {"relPath", "t.bin"}}).get<std::string>().find(" b\n+y\n"),
                std::string::npos);
      EXPECT_NE(call_ok("git_file_diff", {{"cwd", repo}, {"relPath", "c.flt"}}).get<std::string>().find(" c\n+z\n"),
                std::string::npos);
    }
    if (std::filesystem::exists(marks + "/" + c.name)) fired.push_back(c.name);
  }
  EXPECT_EQ(fired, std::vector<std::string>{});
}

// A filter whose name git's -c cannot carry (it splits at the first "=") cannot be switched
// off, so git is not run there at all: the diff says why, and the status, which has no room
// for a reason, shows no repository.
TEST(GitRunsNothingTheRepositoryNames, AFilterThatCannotBeSwitchedOffStopsGit) {
  TempDir t;
  const std::string repo = t / "repo";
  sh(t.path(), "bash " + std::string(FRIM_SOURCE_DIR) + "/tests/support/git_hostile_repo.sh " + repo + " " +
                   (t / "marks") + " uncarriable");
  EXPECT_EQ(status(repo)["isRepo"], false);
  EXPECT_EQ(
      call_err("git_file_diff", {{"cwd", repo}, {"relPath", "c.flt"}}),
      "git was not run in " + repo + ": its configuration names the filter \"a=b\", which cannot be switched off");
  EXPECT_FALSE(std::filesystem::exists(t / "marks/uncarriable"));
}

TEST(GitFileDiff, MissingFolder) {
  TempDir t;
  EXPECT_EQ(call_err("git_file_diff", {{"cwd", t / "gone"}, {"relPath", "a"}}),
            "Workspace directory not found: " + (t / "gone"));
}

}  // namespace
}  // namespace frim::workspace
