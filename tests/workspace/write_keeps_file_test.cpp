// A whole write keeps the file as it was, as a plain shell write (`printf ... > file`) by
// the same user does: its ACL, extended attributes, owner and mode, and where a new file
// moved over it could not keep those (an owner the user cannot give, a folder the user
// cannot write, a mount point), the file itself: it is then written in place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support.hpp"
#include "util/process.hpp"

namespace frim::workspace {
namespace {

using testing::TempDir;

struct Case {
  std::string name;
  // Bash, run as root in the case's workspace folder "$ws": makes the file "$f" (and any
  // folder it needs), as the case has it. The folder itself is made by the runner.
  std::string make;
  // The user (and groups) both writes run as, for setpriv.
  std::vector<std::string> user;
  // Only a write in place keeps this file: the inode must stay.
  bool in_place = false;
  bool needs_mount_namespace = false;
};

// What a file is, in the words of the tools a user would ask: content, owner, mode, ACL
// (numeric), user attributes, and whether the inode is the one it had before the write.
constexpr const char* kDescribe = R"sh(describe() {
  printf 'content=%s owner=%s mode=%s inode=%s\n' "$(cat "$1")" "$(stat -c %u:%g "$1")" "$(stat -c %a "$1")" \
    "$([ "$(stat -c %i "$1")" = "$2" ] && echo kept || echo new)"
  printf 'acl=%s\n' "$(getfacl -cnp "$1" 2>&1 | tr '\n' ' ')"
  printf 'xattr=%s\n' "$(getfattr -d -m '^user\.|^security\.capability$' --absolute-names "$1" 2>&1 | grep -v '^#' | tr '\n' ' ')"
})sh";

// Runs the case: its file made twice, written by the user once with the shell and once
// through the command. The output: "== shell", its description, "== frim", its
// description, then the command's reply or error.
std::string run_case(const TempDir& t, const Case& c, bool unchanged_propagation = false) {
  std::string ids;
  for (const auto& a : c.user) ids += " " + a;
  const std::string ws = t / c.name;
  std::string script = std::string("set -e\n") + kDescribe + "\nws=" + ws + "\nmkdir -p \"$ws\"\n";
  // Where the root is no mount point (a chroot), a private namespace cannot be had: the
  // namespace keeps the propagation it was given, and the case's folder becomes a private
  // mount of its own, so nothing mounted beneath it reaches the host.
  if (unchanged_propagation) script += "mount --bind \"$ws\" \"$ws\"\nmount --make-private \"$ws\"\n";
  script += "for f in \"$ws/shell.txt\" \"$ws/frim.txt\"; do\n" + c.make + "\ndone\n";
  script += R"(inode_shell=$(stat -c %i "$ws/shell.txt"); inode_frim=$(stat -c %i "$ws/frim.txt")
set +e
setpriv)" + ids +
            R"( bash -c 'printf "new" > "$1"' _ "$ws/shell.txt"
echo "== shell"; describe "$ws/shell.txt" "$inode_shell"
reply=$(setpriv)" +
            ids + " " + FRIM_INVOKE +
            R"( write_workspace_file "{\"workspaceRoot\":\"$ws\",\"path\":\"frim.txt\",\"content\":\"new\"}" 2>&1)
echo "== frim"; describe "$ws/frim.txt" "$inode_frim"
echo "reply=$reply"
)";
  process::Options o;
  o.argv = {"bash", "-c", script};
  if (c.needs_mount_namespace)
    o.argv.insert(o.argv.begin(), {"unshare", "-m", "--propagation", unchanged_propagation ? "unchanged" : "private"});
  auto r = process::run(o);
  if (unchanged_propagation) {
    // The folder's bind onto itself comes back here where the host's mounts are shared.
    process::Options u;
    u.argv = {"umount", "-l", ws};
    u.stderr_mode = process::Sink::Null;
    (void)process::run(u);
  }
  if (!r) return "not started";
  return r->out + r->err;
}

// The lines between "== name" and the next "==" (or "reply=").
std::string section(const std::string& out, const std::string& name) {
  std::istringstream in(out);
  std::string line, got;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.starts_with("==") || line.starts_with("reply="))
      inside = line == "== " + name;
    else if (inside)
      got += line + "\n";
  }
  return got;
}

std::string reply_of(const std::string& out) {
  auto at = out.find("\nreply=");
  return at == std::string::npos ? out : out.substr(at + 7);
}

TEST(WriteWorkspaceFile, KeepsTheFileAsAShellWriteDoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  TempDir t;
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  const std::vector<std::string> owner = {"--reuid=4100", "--regid=4100", "--clear-groups"};
  const std::vector<Case> cases = {
      // Private to its owner, shared with one more user through the ACL: nobody in the
      // file's group may read it afterwards either.
      {"acl", R"(chown 4100:4100 "$ws"; printf old > "$f"; chown 4100:4100 "$f"; chmod 600 "$f"
setfacl -m u:nobody:rw "$f")",
       owner},
      {"xattr", R"(chown 4100:4100 "$ws"; printf old > "$f"; chown 4100:4100 "$f"
setfattr -n user.origin -v 'from a shell' "$f"; setfattr -n user.n -v 7 "$f")",
       owner},
      // A program's capabilities are not handed to its new content (the kernel drops them on
      // a write as well).
      {"capability", R"(chown 4100:4100 "$ws"; printf old > "$f"; chown 4100:4100 "$f"; chmod 755 "$f"
setfattr -n security.capability -v 0x0100000200200000000000000000000000000000 "$f")",
       owner},
      // A file its owner may write but not read: its attributes cannot be read to be copied.
      {"write-only", R"(chown 4100:4100 "$ws"; printf old > "$f"; chown 4100:4100 "$f"
setfattr -n user.kept -v yes "$f"; chmod 200 "$f")",
       owner, true},
      // The user may write the file but not make one beside it.
      {"read-only-folder", R"(chmod 555 "$ws"; printf old > "$f"; chown 4100:4100 "$f"; chmod 644 "$f")", owner, true},
      // A shared team folder: a member of the group writes another member's file.
      {"group-member",
       R"(chown 0:4300 "$ws"; chmod 2775 "$ws"; printf old > "$f"; chown 4200:4300 "$f"; chmod 664 "$f")",
       {"--reuid=4201", "--regid=4201", "--groups=4300"},
       true},
      // A file mounted over the workspace's own: a rename over a mount point fails.
      {"bind-mount", R"(chown 4100:4100 "$ws"; printf old > "$f.src"; chown 4100:4100 "$f.src"; : > "$f"
mount --bind "$f.src" "$f")",
       owner, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = run_case(t, c);
    if (c.needs_mount_namespace && out.find("cannot change root filesystem propagation") != std::string::npos)
      out = run_case(t, c, true);
    if (c.needs_mount_namespace && out.find("== shell") == std::string::npos) {
      std::cout << "[ SKIPPED  ] " << c.name << ": no mount namespace here: " << out;
      continue;
    }
    const std::string shell = section(out, "shell"), frim = section(out, "frim");
    ASSERT_NE(shell.find("content=new "), std::string::npos) << out;
    EXPECT_EQ(reply_of(out), "null\n") << out;
    // The shell writes in place; the command may give the file a new inode where that keeps
    // everything else, and must not where it does not.
    std::string expected = shell;
    if (!c.in_place) expected.replace(expected.find("inode=kept"), 10, "inode=new");
    EXPECT_EQ(frim, expected) << out;
    std::cout << "[ " << c.name << " ] " << frim;
  }
}

// Where neither way works, the error names both causes, and a write in place that fails
// before it began (here the process's file size limit, checked when the space is reserved)
// leaves the file as it was.
TEST(WriteWorkspaceFile, WhereNeitherWayWorksTheErrorNamesBoth) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir t;
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  const std::string ws = t / "ws";
  testing::write_file(ws + "/f.txt", "old");
  ASSERT_EQ(::chown((ws + "/f.txt").c_str(), 4100, 4100), 0);
  ASSERT_EQ(::chmod(ws.c_str(), 0555), 0);
  process::Options o;
  // A limit of 1 KiB, and the signal that comes with going past it ignored, so the write
  // gets its error.
  o.argv = {"setpriv",
            "--reuid=4100",
            "--regid=4100",
            "--clear-groups",
            "bash",
            "-c",
            "trap '' XFSZ; ulimit -f 1; exec \"$@\"",
            "_",
            FRIM_INVOKE,
            "write_workspace_file",
            Json{{"workspaceRoot", ws}, {"path", "f.txt"}, {"content", std::string(4096, 'n')}}.dump()};
  auto r = process::run(o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->err, "Could not make a new file in the folder " + ws +
                        " to replace f.txt: Permission denied (os error 13); writing it in place failed too: File too "
                        "large (os error 27)\n");
  EXPECT_EQ(testing::read_file(ws + "/f.txt"), "old");
}

}  // namespace
}  // namespace frim::workspace
