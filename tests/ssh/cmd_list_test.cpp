// ssh_list_directory through the command table: order, exclusions, symbolic links and
// the ls fallback for a host whose find has no -printf.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "ssh_test_support.hpp"

using namespace frim::testing;
using frim::Json;

namespace {

// list() calls ssh_list_directory; the fixture's workspace holds .git and node_modules, files of
// known sizes, a link to a folder and a link to a file.
class SshListing : public RemoteCommandTest {
 protected:
  void SetUp() override {
    RemoteCommandTest::SetUp();
    if (IsSkipped()) return;
    ws_.emplace();
    // Makefile gets exactly 5 bytes so its sizeBytes can be checked; link points at real and
    // filelink at a.txt.
    auto r = as_user("cd " + ws_->str() +
                     " && mkdir -p src Docs .git node_modules empty real/inner && printf 12345 > Makefile && "
                     "printf a > a.txt && printf bb > B.txt && printf t > target && printf x > real/file.txt && "
                     "ln -s real link && ln -s a.txt filelink");
    ASSERT_EQ(r.status.code.value_or(-1), 0) << r.err;
  }
  // A port of 0 selects main_sshd(); any other port, such as fake_path_sshd()'s, reaches that
  // server instead.
  Json list(const std::string& path, Json root = nullptr, std::uint16_t port = 0) {
    return ok("ssh_list_directory",
              {{"target", target_json(port ? port : main_sshd().port())}, {"workspaceRoot", root}, {"path", path}});
  }
  static std::vector<std::string> names(const Json& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e["name"]);
    return out;
  }
  std::optional<UserDir> ws_;
};

TEST_F(SshListing, OrderKindsAndExclusions) {
  Json entries = list(ws_->str());
  // Folders come first, then everything else, each group ordered without regard to case (a.txt,
  // B.txt, filelink); .git and node_modules are absent.
  EXPECT_EQ(names(entries), (std::vector<std::string>{"Docs", "empty", "real", "src", "a.txt", "B.txt", "filelink",
                                                      "link", "Makefile"}));
  for (const auto& e : entries) {
    EXPECT_EQ(keys_of(e), (std::vector<std::string>{"name", "path", "kind", "sizeBytes", "modifiedAt"}));
    EXPECT_EQ(e["path"], ws_->str() + "/" + e["name"].get<std::string>());
  }
  // Index 8 is Makefile, the last name in that order.
  Json makefile = entries[8];
  EXPECT_EQ(makefile["kind"], "file");
  EXPECT_EQ(makefile["sizeBytes"], 5);
  EXPECT_NE(makefile["modifiedAt"].get<std::string>().find('.'), std::string::npos);  // epoch seconds with a fraction
  EXPECT_EQ(entries[0]["kind"], "directory");
  struct stat st {};
  ASSERT_EQ(::stat((ws_->path() / "Docs").c_str(), &st), 0);
  EXPECT_EQ(entries[0]["sizeBytes"], static_cast<std::uint64_t>(st.st_size));  // what the host prints, not 0
  EXPECT_EQ(entries[7]["kind"], "file");                                       // a link to a folder is listed as a file

  // Relative to the workspace root, with a trailing slash on the root.
  EXPECT_EQ(names(list("real", ws_->str() + "/")), (std::vector<std::string>{"inner", "file.txt"}));
  // An empty folder gives an empty array, not an error.
  EXPECT_EQ(list("empty", ws_->str()), Json::array());
}

TEST_F(SshListing, TheFileSystemRoot) {
  Json entries = list("/");
  bool found = false;
  for (const auto& e : entries)
    if (e["name"] == "etc") {
      found = true;
      // At the root the path is joined without a doubled slash.
      EXPECT_EQ(e["path"], "/etc");
      EXPECT_EQ(e["kind"], "directory");
    }
  EXPECT_TRUE(found);
}

TEST_F(SshListing, AFolderReachedThroughALinkListsItsContents) {
  Json entries = list(ws_->str() + "/link");
  EXPECT_EQ(names(entries), (std::vector<std::string>{"inner", "file.txt"}));
  // Paths keep the link's name rather than the folder it points to.
  EXPECT_EQ(entries[1]["path"], ws_->str() + "/link/file.txt");
}

TEST_F(SshListing, Failures) {
  std::string missing = ws_->str() + "/nope";
  // The message shows the path with a slash appended, as given to ls, and ls's exit status 2.
  EXPECT_EQ(
      fails("ssh_list_directory", {{"target", target()}, {"path", missing}}),
      "Remote directory listing failed (exit 2): ls: cannot access '" + missing + "/': No such file or directory");
  // A plain file is no folder: the fallback fails instead of describing the file.
  std::string file = ws_->str() + "/a.txt";
  EXPECT_EQ(fails("ssh_list_directory", {{"target", target()}, {"path", file}}),
            "Remote directory listing failed (exit 2): ls: cannot access '" + file + "/': Not a directory");
  // Rejected before connecting, as the target is unreachable().
  EXPECT_EQ(fails("ssh_list_directory", {{"target", unreachable()}, {"workspaceRoot", ws_->str()}, {"path", ".."}}),
            "Path '..' escapes workspace root '" + ws_->str() + "'");
}

TEST_F(SshListing, FallbackWhenFindHasNoPrintf) {
  // With find rejecting -printf the listing comes from ls, so link names carry ls's " -> target"
  // suffix.
  FakeProgram find("find", "echo \"find: unknown predicate \\`-printf'\" >&2; exit 1");
  Json entries = list(ws_->str(), nullptr, fake_path_sshd().port());
  EXPECT_EQ(names(entries), (std::vector<std::string>{"Docs", "empty", "real", "src", "a.txt", "B.txt",
                                                      "filelink -> a.txt", "link -> real", "Makefile"}));
  Json makefile = entries[8];
  EXPECT_EQ(makefile["sizeBytes"], 5);
  EXPECT_EQ(makefile["path"], ws_->str() + "/Makefile");
  // Month, day and time or year, one blank between each.
  std::string when = makefile["modifiedAt"];
  EXPECT_EQ(std::count(when.begin(), when.end(), ' '), 2) << when;
  EXPECT_EQ(when.find("  "), std::string::npos) << when;

  Json through_link = list(ws_->str() + "/link", nullptr, fake_path_sshd().port());
  EXPECT_EQ(names(through_link), (std::vector<std::string>{"inner", "file.txt"}));
}

TEST_F(SshListing, ANameWithALineFeed) {
  auto r = as_user("cd " + ws_->str() + "/empty && printf x > \"$(printf 'nl\\nname.txt')\" && printf y > plain.txt");
  ASSERT_EQ(r.status.code.value_or(-1), 0) << r.err;
  Json entries = list(ws_->str() + "/empty");
  EXPECT_EQ(names(entries), (std::vector<std::string>{"nl\nname.txt", "plain.txt"}));
  EXPECT_EQ(entries[0]["path"], ws_->str() + "/empty/nl\nname.txt");
  // The line-feed name keeps its size, the one byte "x".
  EXPECT_EQ(entries[0]["sizeBytes"], 1);
}

TEST_F(SshListing, ARelativeFolderBeginningWithADash) {
  // Without a workspace root a relative path is the host's, from the login folder.
  const std::string name = "-frim-dash-" + std::to_string(::getpid());
  const fs::path folder = fs::path(test_account().pw_dir) / name;
  auto r = as_user("mkdir -p ~/" + name + " && printf x > ~/" + name + "/f.txt");
  ASSERT_EQ(r.status.code.value_or(-1), 0) << r.err;
  EXPECT_EQ(names(list(name)), (std::vector<std::string>{"f.txt"}));
  {
    // find exiting 1 with no message still leads to the ls fallback; the fake ends with this
    // block, before the cleanup.
    FakeProgram find("find", "exit 1");  // the ls fallback
    EXPECT_EQ(names(list(name, nullptr, fake_path_sshd().port())), (std::vector<std::string>{"f.txt"}));
  }
  // The error_code form keeps a failed cleanup from throwing.
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
