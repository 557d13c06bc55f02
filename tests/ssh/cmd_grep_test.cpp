// ssh_grep_workspace through the command table: patterns that need quoting, limits,
// skipped folders and binary files, and failures.
#include <gtest/gtest.h>

#include "ssh_test_support.hpp"

using namespace frim::testing;
using frim::Json;

namespace {

// Each test calls ssh_grep_workspace through grep() in a workspace built here as the test account,
// and compares the matches as sorted "file:line:text" strings.
class SshGrep : public RemoteCommandTest {
 protected:
  void SetUp() override {
    RemoteCommandTest::SetUp();
    // When the base class has skipped the test, no workspace is made and the tests' calls never
    // run.
    if (IsSkipped()) return;
    ws_.emplace();
    std::string script =
        "cd " + ws_->str() +
        " && mkdir -p src/lib node_modules/m dist .git out keep && "
        "printf 'alpha\\nit'\\''s \"quoted\"\\ncost $HOME\\nback\\\\slash\\nkey: value: more\\n' > src/a.txt && "
        "printf 'beta\\nalpha again\\r\\n' > src/lib/b.txt && "
        "printf 'alpha\\n' > node_modules/m/x.txt && printf 'alpha\\n' > dist/x.txt && "
        "printf 'alpha\\n' > .git/x && printf 'alpha\\n' > out/x && printf 'alpha\\n' > keep/x.txt && "
        "printf 'alpha\\0binary\\n' > src/bin.dat && "
        "for i in $(seq 1 700); do echo \"hit $i\"; done > many.txt";
    auto r = as_user(script);
    ASSERT_EQ(r.status.code.value_or(-1), 0) << r.err;
  }
  // A null root falls back to the fixture's workspace; a null max is sent as JSON null, which
  // Limits shows gives 100 results.
  Json grep(const std::string& cwd, const std::string& pattern, Json max = nullptr, Json root = nullptr) {
    return ok("ssh_grep_workspace", {{"target", target()},
                                     {"workspaceRoot", root.is_null() ? Json(ws_->str()) : root},
                                     {"cwd", cwd},
                                     {"pattern", pattern},
                                     {"maxResults", max}});
  }
  // Sorting makes the check independent of the order the host returns matches in; file names are
  // relative to cwd, so a search in src reports a.txt, not src/a.txt.
  static std::vector<std::string> hits(const Json& matches) {
    std::vector<std::string> out;
    for (const auto& m : matches)
      out.push_back(m["file"].get<std::string>() + ":" + std::to_string(m["line"].get<int>()) + ":" +
                    m["text"].get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::optional<UserDir> ws_;
};

TEST_F(SshGrep, PatternsReachGrepByteForByte) {
  using V = std::vector<std::string>;
  struct Case {
    std::string pattern;
    V expected;
  };
  // The "beta\nvalue:" case shows each line of the pattern is a separate fixed string: one line
  // matches b.txt and the other a.txt.
  const Case cases[] = {
      {"alpha", V{"a.txt:1:alpha", "lib/b.txt:2:alpha again"}},  // the CR of a CR LF goes with the break
      {"it's \"quoted\"", V{"a.txt:2:it's \"quoted\""}},
      {"$HOME", V{"a.txt:3:cost $HOME"}},
      {"back\\slash", V{"a.txt:4:back\\slash"}},
      {"beta\nvalue:", V{"a.txt:5:key: value: more", "lib/b.txt:1:beta"}},  // one fixed string per line
      {"ALPHA", V{}},                                                       // case-sensitive
      {"", V{}},                                                            // an empty pattern matches nothing
  };
  for (const auto& c : cases) {
    Json r = grep("src", c.pattern);
    EXPECT_EQ(hits(r), c.expected) << c.pattern;
  }
  // Searching the root: node_modules, dist, .git and out are left out; binary files too.
  Json all = grep(".", "alpha");
  // Of the seven lines holding alpha, three are reported: the copies in node_modules, dist, .git
  // and out are left out, and bin.dat is skipped for its NUL byte.
  EXPECT_EQ(hits(all), (V{"keep/x.txt:1:alpha", "src/a.txt:1:alpha", "src/lib/b.txt:2:alpha again"}));
  Json first = grep("src", "key")[0];
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"file", "line", "text"}));
  EXPECT_EQ(first["text"], "key: value: more");  // colons after the second stay in the text
}

TEST_F(SshGrep, AnEmptyLineInThePatternMatchesEveryLine) {
  // Neither line of b.txt holds zzz or yyy; both come back because of the empty middle line alone.
  Json r = grep("src/lib", "zzz\n\nyyy");
  EXPECT_EQ(hits(r), (std::vector<std::string>{"b.txt:1:beta", "b.txt:2:alpha again"}));
}

TEST_F(SshGrep, Limits) {
  // many.txt's 700 hit lines exceed every cap: no maxResults gives 100, 600 is held to 500, and 0
  // gives an empty array rather than the default.
  EXPECT_EQ(grep(".", "hit").size(), 100u);
  EXPECT_EQ(grep(".", "hit", 600).size(), 500u);
  EXPECT_EQ(grep(".", "hit", 3).size(), 3u);
  EXPECT_EQ(grep(".", "hit", 0), Json::array());
  Json r = grep(ws_->str(), "hit 7", 1);
  EXPECT_EQ(r[0]["file"], "many.txt");
  EXPECT_EQ(r[0]["line"], 7);
}

TEST_F(SshGrep, NoRootAndRelativeFolders) {
  // Without a root a relative folder is resolved from the login folder on the host.
  Json r = ok("ssh_grep_workspace", {{"target", target()},
                                     {"workspaceRoot", nullptr},
                                     {"cwd", ws_->str() + "/src/lib/"},
                                     {"pattern", "beta"},
                                     {"maxResults", nullptr}});
  // The cwd is absolute with a trailing slash, and names come back relative to it: b.txt, not
  // src/lib/b.txt.
  EXPECT_EQ(hits(r), (std::vector<std::string>{"b.txt:1:beta"}));
}

TEST_F(SshGrep, Failures) {
  std::string err = fails("ssh_grep_workspace",
                          {{"target", target()}, {"workspaceRoot", ws_->str()}, {"cwd", "missing"}, {"pattern", "x"}});
  // grep's exit status 2 and its own message on stderr are both carried into the error.
  EXPECT_EQ(err, "Remote grep failed (exit 2): grep: " + ws_->str() + "/missing: No such file or directory");
  // The target here cannot be reached, yet the answer is the path check, so ".." is rejected
  // before any connection.
  EXPECT_EQ(fails("ssh_grep_workspace",
                  {{"target", unreachable()}, {"workspaceRoot", ws_->str()}, {"cwd", ".."}, {"pattern", "x"}}),
            "Path '..' escapes workspace root '" + ws_->str() + "'");
  // A fractional maxResults fails argument checking, also before connecting.
  EXPECT_EQ(
      fails("ssh_grep_workspace", {{"target", unreachable()}, {"cwd", "."}, {"pattern", "x"}, {"maxResults", 2.5}}),
      "invalid args `maxResults` for command `ssh_grep_workspace`: expected a non-negative whole number or null, "
      "found a number with a fraction or exponent");
}

TEST_F(SshGrep, NoTemporaryFileMeansNoSearchAndNoStrayFiles) {
  // The fake mktemp prints an error and exits 1 on the host reached through fake_path_sshd().
  FakeProgram mktemp("mktemp", "echo 'mktemp: failed to create file via template' >&2; exit 1");
  const passwd& pw = test_account();
  // ~/.out belongs to the test account, and the failed search must leave its contents unchanged.
  fs::path stray = fs::path(pw.pw_dir) / ".out";
  write_file(stray, "not grep's");
  ::chown(stray.c_str(), pw.pw_uid, pw.pw_gid);
  auto r = invoke("ssh_grep_workspace",
                  {{"target", target_json(fake_path_sshd().port())},
                   {"workspaceRoot", ws_->str()},
                   {"cwd", "."},
                   {"pattern", "alpha"}},
                  home_->path());
  // The failure is reported with exit 2 and mktemp's message, and read_file shows ~/.out kept its
  // own text.
  EXPECT_EQ(error_of(r), "Remote grep failed (exit 2): mktemp: failed to create file via template");
  EXPECT_EQ(read_file(stray), "not grep's");
  fs::remove(stray);
}

TEST_F(SshGrep, ANameWithALineFeedOrAColonIsReportedWhole) {
  auto r = as_user("cd " + ws_->str() +
                   " && mkdir names && printf 'needle\\n' > \"$(printf 'names/nl\\nname.txt')\" && "
                   "printf 'x\\nneedle\\n' > names/we:ird.txt && mkdir \"$(printf 'names/d\\nir')\" && "
                   "printf 'needle\\n' > \"$(printf 'names/d\\nir/in.txt')\"");
  ASSERT_EQ(r.status.code.value_or(-1), 0) << r.err;
  // Each name comes back whole: the line feed stays inside the file field, whether in a file or a
  // folder name, and the colon in we:ird.txt does not end the name early.
  EXPECT_EQ(hits(grep("names", "needle")),
            (std::vector<std::string>{"d\nir/in.txt:1:needle", "nl\nname.txt:1:needle", "we:ird.txt:2:needle"}));
}

}  // namespace
