#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "support.hpp"
#include "util/unique_fd.hpp"
#include "workspace/files.hpp"

namespace frim::workspace {
namespace {

using testing::call_err;
using testing::call_ok;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> names(const Json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e["name"].get<std::string>());
  return out;
}

TEST(ListDirectory, SortsFoldersFirstAndLeavesOutToolFolders) {
  TempDir t;
  write_file(t / "b.txt", "bb");
  write_file(t / "A.md", "a");
  write_file(t / "src/x", "");
  write_file(t / "lib/x", "");
  write_file(t / "target", "");  // a file named target is left out too
  write_file(t / ".git/HEAD", "");
  write_file(t / "node_modules/x", "");
  write_file(t / "Target/x", "");
  write_file(t / "ab", "");
  write_file(t / "abc", "");
  Json list = call_ok("list_directory", {{"path", t.path()}});
  EXPECT_EQ(names(list), (std::vector<std::string>{"lib", "src", "Target", "A.md", "ab", "abc", "b.txt"}));
  const Json& b = list.back();
  EXPECT_EQ(
      b.dump(),
      Json({{"name", "b.txt"}, {"path", t / "b.txt"}, {"isDir", false}, {"size", 2}, {"extension", "txt"}}).dump());
}

TEST(ListDirectory, EqualLowerCaseNamesKeepTheReaderOrder) {
  TempDir t;
  write_file(t / "README", "");
  write_file(t / "readme", "");
  Json list = call_ok("list_directory", {{"path", t.path()}});
  // Whatever order the directory reader gives them is kept: compare with the reader.
  std::vector<std::string> reader;
  for (const auto& e : std::filesystem::directory_iterator(t.path())) reader.push_back(e.path().filename().string());
  EXPECT_EQ(names(list), reader);
}

TEST(ListDirectory, LinksAreNeverFoldersAndPathsJoinAsSent) {
  TempDir t;
  write_file(t / "real/inside", "");
  ASSERT_EQ(::symlink("real", (t / "to_real").c_str()), 0);
  Json list = call_ok("list_directory", {{"path", t.path() + "/"}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "real");
  EXPECT_EQ(list[1]["name"], "to_real");
  EXPECT_EQ(list[1]["isDir"], false);
  EXPECT_EQ(list[1]["size"], 4);  // the link's own size: the length of "real"
  EXPECT_EQ(list[1]["path"], t.path() + "/to_real");
}

TEST(ListDirectory, InvalidUtf8NamesAreReplaced) {
  TempDir t;
  write_file(t.path() + "/bad\xff.txt", "");
  Json list = call_ok("list_directory", {{"path", t.path()}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "bad\uFFFD.txt");
  EXPECT_EQ(list[0]["path"], t.path() + "/bad\uFFFD.txt");
}

TEST(ListDirectory, MissingOrFileIsNotFound) {
  TempDir t;
  write_file(t / "f.txt", "");
  EXPECT_EQ(call_err("list_directory", {{"path", t / "f.txt"}}), "Directory not found: " + (t / "f.txt"));
  EXPECT_EQ(call_err("list_directory", {{"path", t / "nope"}}), "Directory not found: " + (t / "nope"));
}

// Past a few thousand entries the metadata look-ups are spread over helper jobs: every
// entry still gets its own size and kind, in the usual order.
TEST(ListDirectory, ABigFolderGetsEveryEntrysMetadata) {
  TempDir t;
  constexpr int kFiles = 9000;
  for (int i = 0; i < kFiles; ++i)
    write_file(t / fmt::format("f{:05}", i), std::string(static_cast<std::size_t>(i % 7), 'x'));
  for (int i = 0; i < 30; ++i) write_file(t / fmt::format("d{:02}/x", i), "");
  Json list = call_ok("list_directory", {{"path", t.path()}});
  ASSERT_EQ(list.size(), kFiles + 30u);
  for (int i = 0; i < 30; ++i) {
    EXPECT_TRUE(list[i]["isDir"].get<bool>()) << i;
    EXPECT_EQ(list[i]["name"], fmt::format("d{:02}", i));
  }
  for (int i = 0; i < kFiles; ++i) {
    const Json& e = list[30 + i];
    ASSERT_EQ(e["name"], fmt::format("f{:05}", i));
    ASSERT_FALSE(e["isDir"].get<bool>());
    ASSERT_EQ(e["size"].get<std::uint64_t>(), static_cast<std::uint64_t>(i % 7)) << e["name"];
  }
}

TEST(FileExtension, CasesOfTheDot) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {
      {"archive.tar.gz", "gz"}, {"Makefile", ""}, {".gitignore", ""}, {"a.", ""}, {".a.b", "b"}, {"x.TS", "TS"}};
  for (const auto& c : cases) EXPECT_EQ(file_extension(c.name), c.ext) << c.name;
}

TEST(ReadWorkspaceFile, LimitIsExactlyOneMebibyte) {
  TempDir t;
  write_file(t / "exact", std::string(1'048'576, 'a'));
  write_file(t / "over", std::string(1'048'577, 'a'));
  Json r = call_ok("read_workspace_file", {{"path", t / "exact"}});
  EXPECT_EQ(r.get<std::string>().size(), 1'048'576u);
  EXPECT_EQ(call_err("read_workspace_file", {{"path", t / "over"}}), "File exceeds 1 MiB preview limit");
}

TEST(ReadWorkspaceFile, KeepsBytesAndRefusesWhatIsNotText) {
  TempDir t;
  write_file(t / "bom.txt", "\xEF\xBB\xBFline\r\nnext");
  write_file(t / "bad.bin", "ok\xC3(");
  EXPECT_EQ(call_ok("read_workspace_file", {{"path", t / "bom.txt"}}), "\xEF\xBB\xBFline\r\nnext");
  EXPECT_EQ(call_err("read_workspace_file", {{"path", t / "bad.bin"}}), "stream did not contain valid UTF-8");
  EXPECT_EQ(call_err("read_workspace_file", {{"path", t / "none"}}), "No such file or directory (os error 2)");
  EXPECT_EQ(call_err("read_workspace_file", {{"path", t.path()}}), "Path is a directory: " + t.path());
}

TEST(ReadWorkspaceFile, RefusesDevicesAndPipes) {
  TempDir t;
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  // Neither may block the worker or read without end.
  EXPECT_EQ(call_err("read_workspace_file", {{"path", "/dev/zero"}}), "Path is not a regular file: /dev/zero");
  EXPECT_EQ(call_err("read_workspace_file", {{"path", t / "fifo"}}), "Path is not a regular file: " + (t / "fifo"));
}

TEST(ReadWorkspaceFile, NeverReadsPastTheLimitWhateverTheSizeSays) {
  // /proc files report size 0 yet hold text; the read must stop at the limit + 1.
  Json r = call_ok("read_workspace_file", {{"path", "/proc/self/status"}});
  EXPECT_NE(r.get<std::string>().find("Name:"), std::string::npos);
  auto big = read_workspace_file_blocking("/proc/self/mountinfo", std::nullopt);
  EXPECT_TRUE(big.has_value() || big.error() == "File exceeds 1 MiB preview limit");
}

TEST(ReadWorkspaceFile, ConfinedOnlyWithANonBlankRoot) {
  TempDir t;
  write_file(t / "ws/in.txt", "in");
  write_file(t / "out.txt", "out");
  const std::string ws = t / "ws";
  EXPECT_EQ(call_ok("read_workspace_file", {{"path", t / "out.txt"}}), "out");
  EXPECT_EQ(call_ok("read_workspace_file", {{"path", t / "out.txt"}, {"workspaceRoot", nullptr}}), "out");
  EXPECT_EQ(call_ok("read_workspace_file", {{"path", t / "out.txt"}, {"workspaceRoot", "   "}}), "out");
  EXPECT_EQ(call_ok("read_workspace_file", {{"path", "in.txt"}, {"workspaceRoot", ws}}), "in");
  EXPECT_EQ(call_err("read_workspace_file", {{"path", "../out.txt"}, {"workspaceRoot", ws}}),
            "Security error: path '../out.txt' escapes workspace root '" + ws + "'");
  // A folder reached through the root is named as sent.
  write_file(t / "ws/sub/f", "");
  EXPECT_EQ(call_err("read_workspace_file", {{"path", "sub"}, {"workspaceRoot", ws}}), "Path is a directory: sub");
}

TEST(WriteWorkspaceFile, CreatesFoldersAndOverwrites) {
  TempDir t;
  const std::string ws = t / "ws";
  std::filesystem::create_directory(ws);
  EXPECT_TRUE(
      call_ok("write_workspace_file", {{"workspaceRoot", ws}, {"path", "a/b/c.txt"}, {"content", "one"}}).is_null());
  EXPECT_EQ(read_file(ws + "/a/b/c.txt"), "one");
  call_ok("write_workspace_file", {{"workspaceRoot", ws}, {"path", ws + "/a/b/c.txt"}, {"content", "2"}});
  EXPECT_EQ(read_file(ws + "/a/b/c.txt"), "2");
  call_ok("write_workspace_file", {{"workspaceRoot", ws}, {"path", "empty"}, {"content", ""}});
  EXPECT_EQ(read_file(ws + "/empty"), "");
}

TEST(WriteWorkspaceFile, NeverLeavesTheWorkspace) {
  TempDir t;
  const std::string ws = t / "ws";
  std::filesystem::create_directory(ws);
  ASSERT_EQ(::symlink((t / "created_outside.txt").c_str(), (ws + "/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("../escaped_dir/x.txt", (ws + "/dangling_rel").c_str()), 0);
  write_file(t / "victim.txt", "keep");
  ASSERT_EQ(::symlink((t / "victim.txt").c_str(), (ws + "/to_victim").c_str()), 0);
  struct Case {
    const char* path;
  } cases[] = {{"dangling"}, {"dangling_rel"}, {"to_victim"}, {"../victim.txt"}, {"../new_outside.txt"}};
  for (const auto& c : cases) {
    std::string err = call_err("write_workspace_file", {{"workspaceRoot", ws}, {"path", c.path}, {"content", "x"}});
    EXPECT_EQ(err, std::string("Security error: path '") + c.path + "' escapes workspace root '" + ws + "'");
  }
  EXPECT_FALSE(std::filesystem::exists(t / "created_outside.txt"));
  EXPECT_FALSE(std::filesystem::exists(t / "escaped_dir"));
  EXPECT_FALSE(std::filesystem::exists(t / "new_outside.txt"));
  EXPECT_EQ(read_file(t / "victim.txt"), "keep");
  // A dangling link that points inside is written through, creating its target there.
  ASSERT_EQ(::symlink("made_by_link.txt", (ws + "/dangling_in").c_str()), 0);
  call_ok("write_workspace_file", {{"workspaceRoot", ws}, {"path", "dangling_in"}, {"content", "ok"}});
  EXPECT_EQ(read_file(ws + "/made_by_link.txt"), "ok");
}

// Everything under `dir`, as paths relative to it.
std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    out.push_back(e.path().lexically_relative(dir).string());
  return out;
}

TEST(WriteWorkspaceFile, SwappingAFolderForALinkNeverLeadsOutside) {
  TempDir t;
  const std::string ws = t / "ws";
  const std::string outside = t / "outside";
  std::filesystem::create_directories(ws + "/d");
  std::filesystem::create_directories(outside);
  ASSERT_EQ(::symlink(outside.c_str(), (ws + "/L").c_str()), 0);

  // While the writes run, "d" keeps trading places with a link to a folder outside.
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    const std::string a = ws + "/d", b = ws + "/L";
    while (!stop.load()) {
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
    }
  });
  std::vector<Json> requests;
  for (int i = 0; i < 3000; ++i) {
    // Half of them also create a folder on the way.
    std::string path = i % 2 ? "d/f" + std::to_string(i) + ".txt" : "d/s" + std::to_string(i) + "/f.txt";
    requests.push_back({{"id", i},
                        {"cmd", "write_workspace_file"},
                        {"args", {{"workspaceRoot", ws}, {"path", path}, {"content", "x"}}}});
  }
  auto replies = testing::invoke_many(requests);
  stop = true;
  swapper.join();
  ASSERT_GT(swaps.load(), 100);

  ASSERT_EQ(replies.size(), requests.size());
  std::size_t written = 0;
  for (const auto& r : replies) {
    if (r["ok"].get<bool>()) {
      ++written;
      continue;
    }
    const std::string err = r["error"];
    EXPECT_TRUE(err.starts_with("Security error: path 'd/") || err.starts_with("Failed to resolve ")) << err;
  }
  EXPECT_EQ(tree(outside), std::vector<std::string>{}) << "written outside the workspace";
  // Every write that answered success landed in the real folder, whatever its name now.
  const std::string real = std::filesystem::is_symlink(ws + "/d") ? ws + "/L" : ws + "/d";
  std::size_t files = 0;
  for (const auto& rel : tree(real))
    if (rel.ends_with(".txt")) ++files;
  EXPECT_EQ(files, written);
}

TEST(WriteWorkspaceFile, HardLinkedFilesAreNeverChanged) {
  TempDir t;
  const std::string ws = t / "ws";
  std::filesystem::create_directories(ws);
  write_file(t / "victim.txt", "keep");
  ASSERT_EQ(::link((t / "victim.txt").c_str(), (ws + "/h.txt").c_str()), 0);
  const std::string refused = "Security error: file 'h.txt' has other hard links; changing it would change them too";
  EXPECT_EQ(call_err("write_workspace_file", {{"workspaceRoot", ws}, {"path", "h.txt"}, {"content", "x"}}), refused);
  EXPECT_EQ(
      call_err("edit_workspace_file", {{"workspaceRoot", ws}, {"path", "h.txt"}, {"oldStr", "keep"}, {"newStr", "x"}}),
      refused);
  EXPECT_EQ(read_file(t / "victim.txt"), "keep");
  // Once it is the only name left, it is an ordinary file again.
  std::filesystem::remove(t / "victim.txt");
  call_ok("write_workspace_file", {{"workspaceRoot", ws}, {"path", "h.txt"}, {"content", "mine"}});
  EXPECT_EQ(read_file(ws + "/h.txt"), "mine");
}

// Only a regular file (or nothing) is replaced: a FIFO, with a reader that never reads or
// with none, a device node and a link to one are refused at once and stay what they were.
TEST(WriteWorkspaceFile, RefusesWhatIsNoRegularFile) {
  TempDir t;
  const std::string ws = t / "ws";
  std::filesystem::create_directories(ws);
  ASSERT_EQ(::mkfifo((ws + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((ws + "/held_fifo").c_str(), 0600), 0);
  // A reader that holds the FIFO open and never reads: a write of more than a pipe holds
  // would wait for it for good.
  UniqueFd reader(::open((ws + "/held_fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(reader.get(), 0);
  ASSERT_EQ(::symlink("held_fifo", (ws + "/to_fifo").c_str()), 0);
  std::vector<std::string> paths = {"fifo", "held_fifo", "to_fifo"};
  // The null device's numbers: writing there by mistake harms nothing. Making a device
  // node needs root; without it only the FIFOs are tried.
  if (::mknod((ws + "/null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
    ASSERT_EQ(::symlink("null", (ws + "/to_null").c_str()), 0);
    paths.insert(paths.end(), {"null", "to_null"});
  }
  const std::string content(256 * 1024, 'x');
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    struct stat before, after;
    ASSERT_EQ(::stat((ws + "/" + path).c_str(), &before), 0);
    testing::Invoked r =
        testing::invoke("write_workspace_file", {{"workspaceRoot", ws}, {"path", path}, {"content", content}},
                        {.over_stdin = true, .timeout = std::chrono::seconds(20)});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "Path is not a regular file: " + path);
    EXPECT_EQ(
        call_err("edit_workspace_file", {{"workspaceRoot", ws}, {"path", path}, {"oldStr", "a"}, {"newStr", "b"}}),
        "Could not read " + path + ": not a regular file");
    ASSERT_EQ(::stat((ws + "/" + path).c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  char byte;
  EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "something was written into the FIFO";
  EXPECT_EQ(tree(ws).size(), paths.size()) << "a file was left beside them";
}

// The new content goes to the file a link inside the workspace names: the link stays a
// link, and the file keeps its mode and owner.
TEST(WriteWorkspaceFile, WritesThroughLinksKeepingModeAndOwner) {
  TempDir t;
  const std::string ws = t / "ws";
  write_file(ws + "/real.txt", "old");
  ASSERT_EQ(::chmod((ws + "/real.txt").c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((ws + "/real.txt").c_str(), 4321, 4322), 0);
  }
  struct stat was;
  ASSERT_EQ(::stat((ws + "/real.txt").c_str(), &was), 0);
  ASSERT_EQ(::symlink("real.txt", (ws + "/alias.txt").c_str()), 0);
  std::filesystem::create_directories(ws + "/sub");
  ASSERT_EQ(::symlink("../alias.txt", (ws + "/sub/up").c_str()), 0);
  ASSERT_EQ(::symlink((ws + "/real.txt").c_str(), (ws + "/absolute").c_str()), 0);
  for (const char* path : {"alias.txt", "sub/up", "absolute", "real.txt"}) {
    SCOPED_TRACE(path);
    call_ok("write_workspace_file", {{"workspaceRoot", ws}, {"path", path}, {"content", std::string("by ") + path}});
    EXPECT_EQ(read_file(ws + "/real.txt"), std::string("by ") + path);
    Json r =
        call_ok("edit_workspace_file", {{"workspaceRoot", ws}, {"path", path}, {"oldStr", "by"}, {"newStr", "via"}});
    EXPECT_EQ(r["path"], ws + "/real.txt");
    EXPECT_EQ(read_file(ws + "/real.txt"), std::string("via ") + path);
    for (const char* link : {"alias.txt", "sub/up", "absolute"})
      EXPECT_TRUE(std::filesystem::is_symlink(ws + "/" + link)) << link;
    struct stat now;
    ASSERT_EQ(::stat((ws + "/real.txt").c_str(), &now), 0);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(now.st_uid, was.st_uid);
    EXPECT_EQ(now.st_gid, was.st_gid);
  }
  std::vector<std::string> left = tree(ws);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"absolute", "alias.txt", "real.txt", "sub", "sub/up"}));
}

// A user who may write a file of another user's, but not give a new file to that user,
// writes it in place: the file keeps its owner, and the user's own file is replaced whole.
TEST(WriteWorkspaceFile, AFileWhoseOwnerCannotBeGivenIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir t;
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  const std::string ws = t / "ws";
  write_file(ws + "/root.txt", "old");
  ASSERT_EQ(::chmod((ws + "/root.txt").c_str(), 0666), 0);
  write_file(ws + "/own.txt", "old");
  ASSERT_EQ(::chown((ws + "/own.txt").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(ws.c_str(), 65534, 65534), 0);
  struct stat root_was, own_was;
  ASSERT_EQ(::stat((ws + "/root.txt").c_str(), &root_was), 0);
  ASSERT_EQ(::stat((ws + "/own.txt").c_str(), &own_was), 0);
  auto write_as_nobody = [&](const std::string& path) {
    process::Options o;
    o.argv = {"setpriv",
              "--reuid=65534",
              "--regid=65534",
              "--clear-groups",
              FRIM_INVOKE,
              "write_workspace_file",
              Json{{"workspaceRoot", ws}, {"path", path}, {"content", "new"}}.dump()};
    auto r = process::run(o);
    return r ? r->out + r->err : std::string("not started");
  };
  EXPECT_EQ(write_as_nobody("root.txt"), "null\n");
  EXPECT_EQ(read_file(ws + "/root.txt"), "new");
  struct stat now;
  ASSERT_EQ(::stat((ws + "/root.txt").c_str(), &now), 0);
  EXPECT_EQ(now.st_uid, 0u);
  EXPECT_EQ(now.st_gid, 0u);
  EXPECT_EQ(now.st_ino, root_was.st_ino);
  EXPECT_EQ(write_as_nobody("own.txt"), "null\n");
  EXPECT_EQ(read_file(ws + "/own.txt"), "new");
  ASSERT_EQ(::stat((ws + "/own.txt").c_str(), &now), 0);
  EXPECT_NE(now.st_ino, own_was.st_ino);
  std::vector<std::string> left = tree(ws);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"own.txt", "root.txt"}));
}

TEST(WriteWorkspaceFile, ArgumentsAndFailures) {
  TempDir t;
  const std::string ws = t / "ws";
  write_file(ws + "/file", "");
  // A missing root is refused by the surface before any command code runs.
  testing::Invoked r = testing::invoke("write_workspace_file", {{"path", "x"}, {"content", ""}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("workspaceRoot"), std::string::npos) << r.error;
  // A file where a folder should be.
  EXPECT_EQ(call_err("write_workspace_file", {{"workspaceRoot", ws}, {"path", "file/x.txt"}, {"content", ""}}),
            "File exists (os error 17)");
  // A NUL cannot reach the file system: it would name a different file.
  EXPECT_EQ(
      call_err("write_workspace_file", {{"workspaceRoot", ws}, {"path", std::string("a\0b", 3)}, {"content", "x"}}),
      "Invalid argument (os error 22)");
  EXPECT_FALSE(std::filesystem::exists(ws + "/a"));
}

TEST(EditWorkspaceFile, CountsNonOverlappingOccurrences) {
  TempDir t;
  const std::string ws = t / "ws";
  write_file(ws + "/aaa.txt", "aaa");
  Json r =
      call_ok("edit_workspace_file", {{"workspaceRoot", ws}, {"path", "aaa.txt"}, {"oldStr", "aa"}, {"newStr", "X"}});
  EXPECT_EQ(r.dump(), Json({{"path", ws + "/aaa.txt"}, {"replacements", 1}, {"newContent", "Xa"}}).dump());
  EXPECT_EQ(read_file(ws + "/aaa.txt"), "Xa");

  write_file(ws + "/three.txt", "x-x-x");
  r = call_ok("edit_workspace_file", {{"workspaceRoot", ws}, {"path", "three.txt"}, {"oldStr", "x"}, {"newStr", "yy"}});
  EXPECT_EQ(r["replacements"], 3);
  EXPECT_EQ(r["newContent"], "yy-x-x");
  r = call_ok("edit_workspace_file",
              {{"workspaceRoot", ws}, {"path", "three.txt"}, {"oldStr", "x"}, {"newStr", "z"}, {"replaceAll", true}});
  EXPECT_EQ(r["replacements"], 2);
  EXPECT_EQ(read_file(ws + "/three.txt"), "yy-z-z");
  r = call_ok(
      "edit_workspace_file",
      {{"workspaceRoot", ws}, {"path", "three.txt"}, {"oldStr", "z"}, {"newStr", "z"}, {"replaceAll", nullptr}});
  EXPECT_EQ(r["replacements"], 2);
  EXPECT_EQ(r["newContent"], "yy-z-z");
}

TEST(EditWorkspaceFile, FailuresInTheirOrder) {
  TempDir t;
  const std::string ws = t / "ws";
  write_file(ws + "/f.txt", "hello");
  write_file(ws + "/bad.txt", "\xff");
  write_file(ws + "/big.txt", std::string(2'000'000, 'a') + "needle");
  auto edit = [&](const std::string& path, const std::string& old_str) {
    return call_err("edit_workspace_file",
                    {{"workspaceRoot", ws}, {"path", path}, {"oldStr", old_str}, {"newStr", "n"}});
  };
  // Confinement comes before the empty-text check.
  EXPECT_EQ(edit("../x.txt", ""), "Security error: path '../x.txt' escapes workspace root '" + ws + "'");
  EXPECT_EQ(edit("f.txt", ""), "old_str must not be empty");
  EXPECT_EQ(edit("missing.txt", "a"), "Could not read missing.txt: No such file or directory (os error 2)");
  EXPECT_EQ(edit("bad.txt", "a"), "Could not read bad.txt: stream did not contain valid UTF-8");
  EXPECT_EQ(edit("f.txt", "absent"), "Target text not found in f.txt");
  EXPECT_EQ(read_file(ws + "/f.txt"), "hello");
  // No size limit on edits.
  Json r = call_ok("edit_workspace_file",
                   {{"workspaceRoot", ws}, {"path", "big.txt"}, {"oldStr", "needle"}, {"newStr", "!"}});
  EXPECT_EQ(r["replacements"], 1);
  EXPECT_EQ(std::filesystem::file_size(ws + "/big.txt"), 2'000'001u);
}

// A file that another program keeps appending to (a log) is edited as it was when the
// edit opened it: the edit does not read on for as long as the file grows.
TEST(EditWorkspaceFile, AGrowingFileIsReadAsLongAsItWasAtOpen) {
  TempDir t;
  const std::string ws = t / "ws";
  const std::string file = ws + "/log.txt";
  const std::string initial = "first line\n" + std::string(32 << 20, 'a');
  write_file(file, initial);
  // The appender starts once the edit reads the file (by then it has taken the size it
  // opened), and stops when the edit answers (or at 512 MiB).
  UniqueFd watch(::inotify_init1(IN_CLOEXEC));
  ASSERT_GE(::inotify_add_watch(watch.get(), file.c_str(), IN_OPEN | IN_ACCESS), 0);
  std::atomic<bool> answered{false};
  std::atomic<std::size_t> appended{0};
  std::thread appender([&] {
    alignas(inotify_event) char events[sizeof(inotify_event) + 256];
    for (bool reading = false; !reading;) {
      ssize_t n = ::read(watch.get(), events, sizeof events);
      if (n <= 0 || answered) return;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        reading = reading || (e->mask & IN_ACCESS) != 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    UniqueFd out(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const std::string chunk(1 << 20, 'b');
    while (!answered && appended < (512u << 20) && ::write(out.get(), chunk.data(), chunk.size()) > 0)
      appended += chunk.size();
  });
  Json r = call_ok("edit_workspace_file",
                   {{"workspaceRoot", ws}, {"path", "log.txt"}, {"oldStr", "first"}, {"newStr", "1st"}});
  answered = true;
  // Wakes the appender if the edit never opened the file.
  { UniqueFd poke(::open(file.c_str(), O_RDONLY | O_CLOEXEC)); }
  appender.join();
  EXPECT_GT(appended.load(), 0u) << "nothing was appended while the edit read";
  const std::string expected = "1st line\n" + std::string(32 << 20, 'a');
  EXPECT_EQ(r["newContent"].get_ref<const std::string&>().size(), expected.size());
  EXPECT_TRUE(r["newContent"] == expected);
  EXPECT_TRUE(read_file(file) == expected);
}

}  // namespace
}  // namespace frim::workspace
