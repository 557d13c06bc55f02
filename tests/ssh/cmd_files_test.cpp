// Remote file read, write and edit through the command table, on files the test account
// owns on a real OpenSSH server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "ssh_test_support.hpp"

using namespace frim::testing;
using frim::Json;

namespace {

// Each test works in a fresh UserDir used as the workspace root. A test the base SetUp skips
// leaves ws_ empty, so the helpers that read ws_ may run only after SetUp has succeeded.
class SshFiles : public RemoteCommandTest {
 protected:
  void SetUp() override {
    RemoteCommandTest::SetUp();
    if (IsSkipped()) return;
    // Created only once the base setup has succeeded, so a skipped test never makes a folder.
    ws_.emplace();
  }
  std::string root() const { return ws_->str(); }
  fs::path at(const std::string& rel) const { return ws_->path() / rel; }
  // Creates a file as the test account.
  void make(const std::string& rel, const std::string& content) {
    fs::path p = at(rel);
    fs::create_directories(p.parent_path());
    write_file(p, content);
    const passwd& pw = test_account();
    // Ownership goes to the file and to every folder made for it, up to but not including the
    // root, so the remote account can also write into the new folders. p must lie below the root
    // for this loop to stop.
    for (fs::path q = p; q != ws_->path(); q = q.parent_path()) ::chown(q.c_str(), pw.pw_uid, pw.pw_gid);
  }
  // Every command gets the target and the workspace root, and the path is resolved against that
  // root.
  Json read_args(const std::string& path) { return {{"target", target()}, {"workspaceRoot", root()}, {"path", path}}; }
  Json write_args(const std::string& path, const std::string& content) {
    return {{"target", target()}, {"workspaceRoot", root()}, {"path", path}, {"content", content}};
  }
  Json edit_args(const std::string& path, const std::string& o, const std::string& n, Json all = nullptr) {
    Json a = {{"target", target()}, {"workspaceRoot", root()}, {"path", path}, {"oldStr", o}, {"newStr", n}};
    // replaceAll is sent only when one is given, so the null default leaves the key out of the
    // request entirely.
    if (!all.is_null()) a["replaceAll"] = all;
    return a;
  }
  std::optional<UserDir> ws_;
};

TEST_F(SshFiles, WriteThenReadRoundTrips) {
  const std::pair<const char*, std::string> cases[] = {
      {"crlf.txt", "one\r\ntwo\r\n"},
      {"bom.txt",
       "\xEF\xBB\xBF"
       "with bom\n"},
      {"no-newline.txt", "last line"},
      {"empty.txt", ""},
      {"deep/er/unicode.txt", "\xCE\xB1\xCE\xB2 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\n"},
      {"quote's $x.txt", "x"},
  };
  for (const auto& [path, content] : cases) {
    // Each content is checked three ways: the write returns null, the bytes on disk match exactly,
    // and the read command returns the same text. The name with a quote and a dollar sign must
    // reach the host unchanged.
    EXPECT_TRUE(ok("ssh_write_workspace_file", write_args(path, content)).is_null()) << path;
    EXPECT_EQ(read_file(at(path)), content) << path;
    EXPECT_EQ(ok("ssh_read_workspace_file", read_args(path)), content) << path;
  }
  // Absolute paths inside the root, and no root at all.
  std::string abs = (at("abs.txt")).string();
  // An absolute path with a null workspace root is accepted and used as it stands.
  EXPECT_TRUE(ok("ssh_write_workspace_file",
                 {{"target", target()}, {"workspaceRoot", nullptr}, {"path", abs}, {"content", "a"}})
                  .is_null());
  // The workspaceRoot key may also be left out entirely.
  EXPECT_EQ(ok("ssh_read_workspace_file", {{"target", target()}, {"path", abs}}), "a");
}

TEST_F(SshFiles, ReadLimitsAndRefusals) {
  // The read limit is inclusive: 1,048,576 bytes (1 MiB) are returned, and one byte more is
  // refused.
  make("exact.bin", std::string(1'048'576, 'x'));
  make("over.bin", std::string(1'048'577, 'x'));
  // A lone 0xE9 byte is not valid UTF-8, so the read is refused rather than returning broken text.
  make("latin1.txt", "caf\xE9");
  fs::create_directories(at("folder"));
  EXPECT_EQ(ok("ssh_read_workspace_file", read_args("exact.bin")).get<std::string>().size(), 1'048'576u);
  EXPECT_EQ(fails("ssh_read_workspace_file", read_args("over.bin")), "Remote file exceeds 1 MiB preview limit");
  EXPECT_EQ(fails("ssh_read_workspace_file", read_args("latin1.txt")), "Remote file is not valid UTF-8 text");
  // A missing file and a folder both make the host's read exit 1, and the message ends after the
  // colon with nothing more.
  EXPECT_EQ(fails("ssh_read_workspace_file", read_args("missing.txt")), "Remote file read failed (exit 1): ");
  EXPECT_EQ(fails("ssh_read_workspace_file", read_args("folder")), "Remote file read failed (exit 1): ");
  // Path refusals come before any connection.
  Json escape = read_args("../x");
  // The target cannot be reached, so getting the escape message proves the path was checked before
  // any connection was tried.
  escape["target"] = unreachable();
  EXPECT_EQ(fails("ssh_read_workspace_file", escape), "Path '../x' escapes workspace root '" + root() + "'");
  Json dot_root = read_args("/etc/passwd");
  // With "." as the root the absolute path is still refused, and the root appears empty in the
  // message.
  dot_root["workspaceRoot"] = ".";
  dot_root["target"] = unreachable();
  EXPECT_EQ(fails("ssh_read_workspace_file", dot_root), "Path '/etc/passwd' escapes workspace root ''");
}

TEST_F(SshFiles, WriteLimitIsCheckedBeforeConnecting) {
  // 4,194,304 bytes (4 MiB) is the largest content accepted; one byte more is refused without
  // connecting.
  std::string exact(4'194'304, 'w');
  EXPECT_TRUE(ok("ssh_write_workspace_file", write_args("big.txt", exact)).is_null());
  EXPECT_EQ(fs::file_size(at("big.txt")), 4'194'304u);
  Json over = write_args("big2.txt", exact + "w");
  over["target"] = unreachable();
  EXPECT_EQ(fails("ssh_write_workspace_file", over), "File content too large (max ~4 MiB)");
  // The limit counts bytes: 1,398,102 three-byte characters are over it.
  std::string wide;
  // 1,398,102 × 3 = 4,194,306 bytes, two over the limit, while 1,398,101 sequences would make
  // 4,194,303 and pass. A limit counted in characters would accept both.
  for (int i = 0; i < 1'398'102; ++i) wide += "\xE6\x97\xA5";
  Json wide_args = write_args("wide.txt", wide);
  wide_args["target"] = unreachable();
  EXPECT_EQ(fails("ssh_write_workspace_file", wide_args), "File content too large (max ~4 MiB)");
}

TEST_F(SshFiles, WriteIntoAFolderFailsAndChangesNothing) {
  make("dir/inside.txt", "keep");
  // The error names the full host path with the host's own reason, and the folder keeps exactly
  // its one file, so nothing partial or temporary is left inside.
  std::string err = fails("ssh_write_workspace_file", write_args("dir", "new"));
  EXPECT_EQ(err, "Remote file write failed (exit 1): " + at("dir").string() + ": Is a directory");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(at("dir"))) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"inside.txt"});
  // The edit writes through the same command; its read step already refuses a folder.
  EXPECT_EQ(fails("ssh_edit_workspace_file", edit_args("dir", "a", "b")), "Remote file read failed (exit 1): ");
}

TEST_F(SshFiles, AWriteRefusedOnTheHostReportsTheHostsError) {
  // The remote command ends before it has read the content (more than the channel
  // window); its own message is the answer, not the refused input.
  make("blocker", "a plain file where a folder is needed");
  // Both a small and a large content must yield the host's mkdir failure, because "blocker" is a
  // plain file where a folder is needed.
  for (std::size_t size : {std::size_t{10}, std::size_t{3'000'000}}) {
    std::string err = fails("ssh_write_workspace_file", write_args("blocker/sub/x.txt", std::string(size, 'c')));
    EXPECT_TRUE(err.starts_with("Remote file write failed (exit 1): mkdir: ")) << err;
    EXPECT_NE(err.find("Not a directory"), std::string::npos) << err;
  }
}

TEST_F(SshFiles, WriteKeepsAnExistingFilesPermissions) {
  make("run.sh", "#!/bin/sh\necho old\n");
  // Mode 0750 must survive both a full write and an edit.
  fs::permissions(at("run.sh"), fs::perms(0750));
  EXPECT_TRUE(ok("ssh_write_workspace_file", write_args("run.sh", "#!/bin/sh\necho new\n")).is_null());
  EXPECT_EQ(fs::status(at("run.sh")).permissions() & fs::perms::all, fs::perms(0750));
  ok("ssh_edit_workspace_file", edit_args("run.sh", "new", "newer"));
  EXPECT_EQ(fs::status(at("run.sh")).permissions() & fs::perms::all, fs::perms(0750));
  EXPECT_EQ(read_file(at("run.sh")), "#!/bin/sh\necho newer\n");
  // A new file gets the mode the host's umask gives, as any program's new file there does;
  // no temporary file is left behind.
  ok("ssh_write_workspace_file", write_args("fresh.txt", "x"));
  const std::string umask = ok("ssh_exec_command", {{"target", target()}, {"command", "umask"}})["stdout"];
  // The umask is read on the host and parsed as octal. With 022, 0666 & ~022 gives 0644, the mode
  // the new file must have.
  const auto mode = static_cast<fs::perms>(0666 & ~std::stoi(umask, nullptr, 8));
  EXPECT_EQ(fs::status(at("fresh.txt")).permissions() & fs::perms::all, mode) << "umask " << umask;
  // No file with the ".frim_tmp." prefix may remain in the root after the writes and the edit.
  for (const auto& e : fs::directory_iterator(ws_->path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".frim_tmp.")) << e.path();
}

// Owner, group, mode with its set-id bits, and ACL stay as they were. A file the account
// may write but not give back to its owner (another user's, writable through the group)
// is written in place, unless it has other names that would change with it.
TEST_F(SshFiles, AnExistingFileKeepsOwnerGroupModeAndAcl) {
  const passwd& pw = test_account();
  // Owner and mode change while the account's group stays, so a root-owned file with mode 0664
  // remains writable to the account through the group bits.
  auto set = [&](const std::string& rel, uid_t uid, mode_t mode) {
    ASSERT_EQ(::chown(at(rel).c_str(), uid, pw.pw_gid), 0) << rel;
    ASSERT_EQ(::chmod(at(rel).c_str(), mode), 0) << rel;
  };
  // getfacl -c prints the ACL without its comment header, so the before and after texts compare
  // directly; a failed run yields a fixed string.
  auto acl_of = [&](const std::string& rel) {
    frim::process::Options o;
    o.argv = {"getfacl", "-c", at(rel).string()};
    auto r = frim::process::run(o);
    return r ? r->out : std::string("getfacl did not run");
  };
  make("theirs.txt", "old\n");
  set("theirs.txt", 0, 0664);
  make("setid", "old\n");
  set("setid", pw.pw_uid, 06755);
  make("acl.txt", "old\n");
  ASSERT_EQ(run_program({"setfacl", "-m", "u:nobody:r--,g:root:rw-", at("acl.txt").string()}), 0);
  make("shared.txt", "old\n");
  set("shared.txt", 0, 0664);
  // A second hard link gives shared.txt another name, which must be refused rather than changed
  // along with it.
  fs::create_hard_link(at("shared.txt"), at("shared-too.txt"));
  make("read-only.txt", "old\n");
  set("read-only.txt", pw.pw_uid, 0444);

  struct Case {
    const char* path;
    const char* error;  // empty: written
  };
  // theirs.txt is root's but group-writable. setid carries the set-user and set-group bits
  // (06755). acl.txt has extra ACL entries. read-only.txt is the account's own file but mode 0444,
  // which the host refuses.
  const Case cases[] = {
      {"theirs.txt", ""},
      {"setid", ""},
      {"acl.txt", ""},
      {"shared.txt", "Security error: file 'shared.txt' has other hard links; changing it would change them too"},
      {"read-only.txt", "read-only.txt: Permission denied"},
  };
  for (const auto& c : cases) {
    struct stat before, after;
    ASSERT_EQ(::stat(at(c.path).c_str(), &before), 0);
    const std::string acl = acl_of(c.path);
    const std::string content = std::string("new ") + c.path + "\n";
    auto r = call("ssh_write_workspace_file", write_args(c.path, content));
    ASSERT_EQ(::stat(at(c.path).c_str(), &after), 0);
    if (*c.error) {
      EXPECT_EQ(r.code, 1) << c.path;
      std::string error = c.error;
      // Host errors come prefixed with the full path under the root; the hard-link refusal is the
      // command's own message and is used as it stands.
      if (!error.starts_with("Security")) error = "Remote file write failed (exit 1): " + root() + "/" + error;
      EXPECT_EQ(error_of(r), error) << c.path;
      // A refused write leaves the old content in place.
      EXPECT_EQ(read_file(at(c.path)), "old\n") << c.path;
    } else {
      EXPECT_EQ(r.code, 0) << c.path << ": " << r.err;
      EXPECT_EQ(read_file(at(c.path)), content) << c.path;
    }
    EXPECT_EQ(after.st_uid, before.st_uid) << c.path;
    EXPECT_EQ(after.st_gid, before.st_gid) << c.path;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.path;
    EXPECT_EQ(acl_of(c.path), acl) << c.path;
    // A file the account does not own must keep its inode, that is, be written in place. A newly
    // created file would belong to the account instead.
    if (before.st_uid != pw.pw_uid) {
      EXPECT_EQ(after.st_ino, before.st_ino) << c.path << " was not written in place";
    }
  }
  // The edit writes back the same way.
  ok("ssh_edit_workspace_file", edit_args("theirs.txt", "new", "edited"));
  // After the loop theirs.txt holds "new theirs.txt\n". The edit turns "new" into "edited", and
  // the owner stays root (uid 0) with mode 0664.
  struct stat st;
  ASSERT_EQ(::stat(at("theirs.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(read_file(at("theirs.txt")), "edited theirs.txt\n");
  for (const auto& e : fs::directory_iterator(ws_->path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".frim_tmp.")) << e.path();
}

// What stands at the path stays what it was: a link stays a link and its file gets the text,
// a FIFO or a device node is refused and left in place, and nothing is left beside them.
TEST_F(SshFiles, WritesThroughLinksAndOnlyOverRegularFiles) {
  const passwd& pw = test_account();
  // lchown changes the link itself, not what it points to, so the account owns each link.
  auto own = [&](const std::string& rel) { ASSERT_EQ(::lchown(at(rel).c_str(), pw.pw_uid, pw.pw_gid), 0) << rel; };
  auto link = [&](const std::string& target, const std::string& rel) {
    fs::create_symlink(target, at(rel));
    own(rel);
  };
  // lstat reports what stands at the path without following links, so a link shows as "link to"
  // plus its target text.
  auto kind = [&](const std::string& rel) {
    struct stat st;
    if (::lstat(at(rel).c_str(), &st) != 0) return std::string("missing");
    if (S_ISLNK(st.st_mode)) return "link to " + fs::read_symlink(at(rel)).string();
    if (S_ISREG(st.st_mode)) return "file: " + read_file(at(rel));
    if (S_ISFIFO(st.st_mode)) return std::string("fifo");
    if (S_ISCHR(st.st_mode)) return std::string("char device");
    return std::string("other");
  };
  UserDir outside;
  write_file(outside.path() / "secret.txt", "outside");
  make("real.txt", "old");
  make("sub/deep.txt", "old deep");
  link("real.txt", "alias.txt");
  link("alias.txt", "alias2.txt");  // a link to a link
  link("sub/deep.txt", "deep-alias.txt");
  link("../real.txt", "sub/up.txt");
  link("later.txt", "dangling.txt");
  // The link's target name ends in a newline, which must survive the trip to the host and back.
  link("ends\n", "to-ends");
  link("sub", "dir-alias");
  // Both "out" links lead to a folder outside the workspace.
  link((outside.path() / "secret.txt").string(), "out.txt");
  link(outside.str(), "out-dir");
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  own("pipe");
  ASSERT_EQ(::mknod(at("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);  // what /dev/null is
  own("null");

  struct Case {
    const char* path;
    const char* error;  // empty: the write succeeds
    std::vector<std::pair<std::string, std::string>> after;
  };
  // Built once; every case whose path starts with "out" expects this message.
  const std::string escape = "' escapes workspace root '" + root() + "'";
  // A dangling link gets its target created and stays a link. "ends\n" is written under exactly
  // that name, and no "ends" appears. dir-alias itself is refused as a directory. The FIFO and the
  // device node are refused and stay what they were.
  const Case cases[] = {
      {"alias.txt", "", {{"alias.txt", "link to real.txt"}, {"real.txt", "file: new alias.txt"}}},
      {"alias2.txt", "", {{"alias2.txt", "link to alias.txt"}, {"real.txt", "file: new alias2.txt"}}},
      {"deep-alias.txt",
       "",
       {{"deep-alias.txt", "link to sub/deep.txt"}, {"sub/deep.txt", "file: new deep-alias.txt"}}},
      {"sub/up.txt", "", {{"sub/up.txt", "link to ../real.txt"}, {"real.txt", "file: new sub/up.txt"}}},
      {"dangling.txt", "", {{"dangling.txt", "link to later.txt"}, {"later.txt", "file: new dangling.txt"}}},
      {"ends\n", "", {{"ends\n", "file: new ends\n"}, {"ends", "missing"}}},
      {"to-ends", "", {{"to-ends", "link to ends\n"}, {"ends\n", "file: new to-ends"}}},
      {"dir-alias/deep.txt", "", {{"dir-alias", "link to sub"}, {"sub/deep.txt", "file: new dir-alias/deep.txt"}}},
      {"dir-alias", ": Is a directory", {{"dir-alias", "link to sub"}}},
      {"pipe", ": Not a regular file", {{"pipe", "fifo"}}},
      {"null", ": Not a regular file", {{"null", "char device"}}},
      {"out.txt", "", {{"out.txt", "link to " + (outside.path() / "secret.txt").string()}}},
      {"out-dir/secret.txt", "", {{"out-dir", "link to " + outside.str()}}},
  };
  for (const auto& c : cases) {
    const std::string content = std::string("new ") + c.path;
    auto r = call("ssh_write_workspace_file", write_args(c.path, content));
    // A link that leads out is refused as a path outside the root is.
    std::string error = c.error;
    if (std::string_view(c.path).starts_with("out"))
      error = std::string("Path '") + c.path + escape;
    else if (!error.empty())
      error = "Remote file write failed (exit 1): " + at(c.path).string() + error;
    if (error.empty()) {
      EXPECT_EQ(r.code, 0) << c.path << ": " << r.err;
    } else {
      EXPECT_EQ(r.code, 1) << c.path;
      EXPECT_EQ(error_of(r), error) << c.path;
    }
    // Each listed path is checked right after its own case, so a later case sees the text that
    // earlier cases left behind.
    for (const auto& [rel, what] : c.after) EXPECT_EQ(kind(rel), what) << c.path << " then " << rel;
  }
  // The outside file keeps its text, so neither outward link was written through.
  EXPECT_EQ(read_file(outside.path() / "secret.txt"), "outside");
  // The edit writes back through the same link.
  ok("ssh_edit_workspace_file", edit_args("alias.txt", "new", "edited"));
  EXPECT_EQ(kind("alias.txt"), "link to real.txt");
  // real.txt last held "new sub/up.txt" from the fourth case. Replacing "new" with "edited"
  // through alias.txt therefore gives "edited sub/up.txt".
  EXPECT_EQ(kind("real.txt"), "file: edited sub/up.txt");
  // The scan is recursive, because writes through links also landed in sub.
  for (const auto& e : fs::recursive_directory_iterator(ws_->path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".frim_tmp.")) << e.path();
}

TEST_F(SshFiles, EditTable) {
  struct Case {
    const char* text;
    const char* old_str;
    const char* new_str;
    Json replace_all;
    const char* result;
    std::uint64_t count;
  };
  // replacements is the number of non-overlapping matches, whether or not replaceAll is set. "foo
  // foo foo" reports 3 while only the first match is replaced without replaceAll. "aaaa" holds two
  // matches of "aa" and becomes "bb"; "aaa" holds one and becomes "ba". Replacing "foo" with
  // itself still counts 1.
  const Case cases[] = {
      {"foo foo foo", "foo", "bar", false, "bar foo foo", 3},
      {"foo foo foo", "foo", "bar", nullptr, "bar foo foo", 3},
      {"foo foo foo", "foo", "bar", true, "bar bar bar", 3},
      {"aaaa", "aa", "b", true, "bb", 2},
      {"aaa", "aa", "b", false, "ba", 1},
      {"foo", "foo", "foo", false, "foo", 1},
      {"a\r\nb\r\n", "a\r\nb", "c", false, "c\r\n", 1},
  };
  for (const auto& c : cases) {
    // e.txt is rewritten for every case, so the cases do not build on each other.
    make("e.txt", c.text);
    Json r = ok("ssh_edit_workspace_file", edit_args("e.txt", c.old_str, c.new_str, c.replace_all));
    Json expected = {{"newContent", c.result}, {"replacements", c.count}};
    EXPECT_EQ(r.dump(), expected.dump()) << c.text;
    EXPECT_EQ(read_file(at("e.txt")), c.result) << c.text;
  }
}

TEST_F(SshFiles, EditFailures) {
  make("src/a.rs", "fn main() {}\r\n");
  make("empty.txt", "");
  make("latin1.txt", "caf\xE9");
  // The error names the path as it was given.
  EXPECT_EQ(fails("ssh_edit_workspace_file", edit_args("src/a.rs", "absent", "x")), "old_str not found in src/a.rs");
  // CR LF must be matched as CR LF.
  EXPECT_EQ(fails("ssh_edit_workspace_file", edit_args("src/a.rs", "{}\n", "x")), "old_str not found in src/a.rs");
  // An empty file holds no match.
  EXPECT_EQ(fails("ssh_edit_workspace_file", edit_args("empty.txt", "a", "x")), "old_str not found in empty.txt");
  EXPECT_EQ(fails("ssh_edit_workspace_file", edit_args("latin1.txt", "caf", "x")),
            "Remote file is not valid UTF-8 text");
  EXPECT_EQ(fails("ssh_edit_workspace_file", edit_args("missing.txt", "a", "x")), "Remote file read failed (exit 1): ");
  Json empty_old = edit_args("src/a.rs", "", "x");
  // An empty old_str is refused before connecting, as the target that cannot be reached shows.
  empty_old["target"] = unreachable();
  EXPECT_EQ(fails("ssh_edit_workspace_file", empty_old), "old_str must not be empty");
  // None of the failed edits changed the file.
  EXPECT_EQ(read_file(at("src/a.rs")), "fn main() {}\r\n");
}

TEST_F(SshFiles, EditHasNoSizeLimit) {
  // 1,048,577 + 6 = 1,048,583 bytes, over the 1 MiB read limit, yet the edit reads the file;
  // replacing "needle" with "pin" leaves 1,048,580 bytes.
  std::string text(1'048'577, 'x');
  text += "needle";
  make("big.txt", text);
  Json r = ok("ssh_edit_workspace_file", edit_args("big.txt", "needle", "pin"));
  EXPECT_EQ(r["replacements"], 1);
  EXPECT_EQ(fs::file_size(at("big.txt")), 1'048'580u);
}

TEST_F(SshFiles, ARelativePathBeginningWithADash) {
  // Without a workspace root the path is the host's, from the login folder; mkdir and mv
  // must not read it as options.
  const std::string name = "-frim-dash-" + std::to_string(::getpid());
  const fs::path folder = fs::path(test_account().pw_dir) / name;
  Json args = {{"target", target()}, {"path", name + "/-new.txt"}, {"content", "dash"}};
  EXPECT_TRUE(ok("ssh_write_workspace_file", args).is_null());
  EXPECT_EQ(read_file(folder / "-new.txt"), "dash");
  EXPECT_EQ(ok("ssh_read_workspace_file", {{"target", target()}, {"path", name + "/-new.txt"}}), "dash");
  std::error_code ec;
  // The error_code overload keeps the cleanup from throwing.
  fs::remove_all(folder, ec);
}

}  // namespace
