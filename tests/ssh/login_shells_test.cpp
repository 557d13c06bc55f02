// The nine remote commands for accounts whose login shell is not a quiet bash: a bash
// whose .bashrc greets, zsh with a chatty .zshenv, fish. Each must answer exactly what
// it answers for the quiet bash account, on a workspace made the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "busybox_host.hpp"
#include "login_accounts.hpp"
#include "ssh_test_support.hpp"

using namespace frim::testing;
using frim::Json;

namespace {

// A workspace folder owned by `account`, made by the account itself.
class AccountWorkspace {
 public:
  explicit AccountWorkspace(const Account& account) : account_(account), dir_(make_temp_dir("frim-ssh-ws.")) {
    if (::chown(dir_.c_str(), account.uid, account.gid) != 0) throw std::runtime_error("chown failed");
    const std::string script =
        "set -e; cd '" + dir_.string() +
        "'; export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@e GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@e"
        " GIT_AUTHOR_DATE=2020-01-01T00:00:00Z GIT_COMMITTER_DATE=2020-01-01T00:00:00Z HOME=/nonexistent;"
        " git init -q -b main . && printf 'alpha\\nneedle one\\n' > a.txt && mkdir sub"
        " && printf 'needle two\\n' > sub/b.txt && printf 'x\\n' > \"$(printf '\\303\\251.txt')\""
        " && git add . && git commit -q -m one"
        " && printf 'alpha changed\\nneedle one\\n' > a.txt && printf 'y\\n' >> \"$(printf '\\303\\251.txt')\""
        " && printf 'needle three\\n' > \"$(printf 'nl\\nname.txt')\"";
    frim::process::Options o;
    o.argv = {"runuser", "-u", account.name, "--", "sh", "-c", script};
    o.cwd = "/tmp";
    auto r = frim::process::run(o);
    if (!r || r->status.code.value_or(-1) != 0)
      throw std::runtime_error("workspace set-up failed: " + (r ? r->err : std::string()));
  }
  ~AccountWorkspace() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }

 private:
  Account account_;
  fs::path dir_;
};

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// What each command answers for `account`, in order, with the parts that must differ
// between accounts (the workspace folder, the user's name, times) taken out.
std::vector<std::pair<std::string, std::string>> answers(const Account& account, const fs::path& home,
                                                         std::uint16_t port) {
  AccountWorkspace ws(account);
  const std::string root = ws.path().string();
  const Json target = account_target(port, account.name);
  std::vector<std::pair<std::string, std::string>> out;
  auto ask = [&](const std::string& label, const std::string& cmd, Json args, auto&& shape) {
    Invoked r = invoke(cmd, args, home);
    std::string text;
    if (r.code == 0) {
      Json reply = r.reply;
      shape(reply);
      text = reply.dump();
    } else {
      text = "error: " + error_of(r);
    }
    replace_all(text, root, "<ws>");
    replace_all(text, account.name, "<user>");
    out.emplace_back(label, text);
  };
  auto as_is = [](Json&) {};
  auto in_ws = [&](Json extra) {
    Json a = {{"target", target}, {"workspaceRoot", root}};
    a.update(extra);
    return a;
  };
  auto sorted = [](Json& list) {
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.dump() < b.dump(); });
  };

  ask("probe", "ssh_probe_connection", {{"target", target}}, as_is);
  auto no_duration = [](Json& r) { r.erase("durationMs"); };
  ask("exec", "ssh_exec_command", {{"target", target}, {"command", "printf 'out\\n'; printf 'err\\n' >&2; exit 3"}},
      no_duration);
  ask("exec in folder", "ssh_exec_command",
      {{"target", target}, {"command", "cd '" + root + "' || exit 1\nls sub; cat a.txt"}}, no_duration);
  ask("list", "ssh_list_directory", in_ws({{"path", "."}}), [&](Json& list) {
    for (auto& e : list) e.erase("modifiedAt");
  });
  ask("read", "ssh_read_workspace_file", in_ws({{"path", "a.txt"}}), as_is);
  const std::string content = "line 1\r\n\xC3\xBC tab\there\n$HOME `x` 'q' \"d\" \\ !\nno end";
  ask("write", "ssh_write_workspace_file", in_ws({{"path", "new/w.txt"}, {"content", content}}), as_is);
  out.emplace_back("write, bytes on disk", read_file(ws.path() / "new/w.txt") == content ? "same" : "differ");
  ask("read back", "ssh_read_workspace_file", in_ws({{"path", "new/w.txt"}}), as_is);
  ask("edit", "ssh_edit_workspace_file", in_ws({{"path", "a.txt"}, {"oldStr", "alpha"}, {"newStr", "omega"}}), as_is);
  out.emplace_back("edit, bytes on disk", read_file(ws.path() / "a.txt"));
  ask("grep", "ssh_grep_workspace", in_ws({{"cwd", "."}, {"pattern", "needle"}}), sorted);
  ask("grep, found nowhere", "ssh_grep_workspace", in_ws({{"cwd", "."}, {"pattern", "10:32:07"}}), as_is);
  ask("grep, missing folder", "ssh_grep_workspace", in_ws({{"cwd", "no-such-folder"}, {"pattern", "x"}}), as_is);
  ask("git status", "ssh_git_status", {{"target", target}, {"path", root}}, [&](Json& s) { sorted(s["files"]); });
  ask("git diff", "ssh_git_file_diff", {{"target", target}, {"path", root}, {"relPath", "a.txt"}}, as_is);
  return out;
}

TEST(SshLoginShells, EveryCommandAnswersAsForAQuietBashAccount) {
  if (!is_root()) GTEST_SKIP() << "needs root to run sshd and create test accounts";
  TempHome home;
  const passwd& quiet_pw = test_account();
  Account quiet{quiet_pw.pw_name, quiet_pw.pw_dir, quiet_pw.pw_uid, quiet_pw.pw_gid};
  const auto expected = answers(quiet, home.path(), main_sshd().port());
  // The reference itself must be right, or equal answers prove nothing.
  for (const auto& [label, text] : expected) {
    EXPECT_FALSE(text.starts_with("error: ") && label != "grep, missing folder") << label << ": " << text;
    EXPECT_EQ(text.find("Welcome"), std::string::npos) << label;
  }

  std::string table;
  for (const auto& kind : chatty_account_kinds()) {
    std::string why_not;
    auto account = login_account(kind, why_not);
    if (!account) {
      ADD_FAILURE() << kind.name << ": " << why_not;
      continue;
    }
    const auto got = answers(*account, home.path(), main_sshd().port());
    ASSERT_EQ(got.size(), expected.size());
    table += std::string(kind.name) + ":";
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].second, expected[i].second) << kind.name << ", " << got[i].first;
      table += " " + got[i].first + (got[i].second == expected[i].second ? " ok;" : " DIFFERS;");
    }
    table += "\n";
  }
  std::cout << table;
}

// The same answers from a host whose tools are BusyBox's applets only (no GNU option of
// readlink, grep, find or mktemp to lean on), for an account whose login shell is dash.
// There is no git there, and the listing falls back to `ls -la`, whose BusyBox prints a
// name's control characters and non-ASCII bytes as "?": for those the answers are only shown.
TEST(SshLoginShells, BusyBoxAppletsAndDashAnswerAsGnuToolsDo) {
  if (!is_root()) GTEST_SKIP() << "needs root to run sshd and create test accounts";
  TempHome home;
  const passwd& quiet_pw = test_account();
  Account quiet{quiet_pw.pw_name, quiet_pw.pw_dir, quiet_pw.pw_uid, quiet_pw.pw_gid};
  std::string why_not;
  auto account = busybox_account(why_not);
  ASSERT_TRUE(account) << why_not;
  const auto expected = answers(quiet, home.path(), main_sshd().port());
  const auto got = answers(*account, home.path(), busybox_sshd().port());
  ASSERT_EQ(got.size(), expected.size());
  // Entries whose names `ls` prints as they are (BusyBox's shows the others with "?").
  auto plain_entries = [](const std::string& text) {
    if (text.starts_with("error: ")) return text;
    Json kept = Json::array();
    for (const auto& e : Json::parse(text)) {
      const std::string name = e["name"];
      if (std::all_of(name.begin(), name.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '?'; }))
        kept.push_back(e);
    }
    return kept.dump();
  };
  std::string table = "BusyBox and dash:";
  int same = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const std::string& label = got[i].first;
    if (label.starts_with("git")) {
      table += " " + label + " (no git) " + got[i].second + ";";
      continue;
    }
    if (label == "list") {
      EXPECT_EQ(plain_entries(got[i].second), plain_entries(expected[i].second)) << label;
      table += " " + label + (got[i].second == expected[i].second ? " same;" : " same for plain names;");
      continue;
    }
    EXPECT_EQ(got[i].second, expected[i].second) << label;
    if (got[i].second == expected[i].second) ++same;
    table += " " + label + (got[i].second == expected[i].second ? " same;" : " DIFFERS;");
  }
  std::cout << table << "\n" << same << " answers the same as with GNU tools\n";
}

}  // namespace
