/*
 * Checks the commands that hand a path to an outside program. Fake `code` and `xdg-open` scripts
 * on a private PATH record their arguments in one log file per program, and each test calls a
 * command through the test driver and then reads back what the fake received. The cases cover how
 * the operand is derived (the parent folder, a "./" before a leading dash), the errors for a
 * missing path or program and their order, and that launched programs are reaped.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support.hpp"
#include "workspace/launchers.hpp"

namespace frim::workspace {
namespace {

using testing::call_err;
using testing::call_ok;
using testing::TempDir;
using testing::write_file;

// Fake `code` and `xdg-open` that note their arguments, one per line, in $FAKE_LOG.
class Launchers : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = tmp / "bin";
    for (const char* name : {"code", "xdg-open"}) {
      std::string path = bin + "/" + name;
      // Each argument goes on its own line into "$FAKE_LOG.<name>", so each program has its own
      // log and that file appears only once the program has run.
      write_file(path, std::string("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$FAKE_LOG.") + name +
                           "\"\n");
      ::chmod(path.c_str(), 0755);
    }
    log = tmp / "log";
    write_file(tmp / "work/file.txt", "");
    // Names starting with a dash check that a path is never passed where it could be read as an
    // option.
    write_file(tmp / "work/-dashed/inner.txt", "");
    write_file(tmp / "work/-dash.txt", "");
  }
  testing::InvokeOptions with_fakes() const {
    // The fakes come first on PATH so they win over any installed program; /usr/bin and /bin stay
    // for the script's sh and printf. Relative paths resolve against work/.
    return {.env = {{"PATH", bin + ":/usr/bin:/bin"}, {"FAKE_LOG", log}}, .cwd = tmp / "work"};
  }
  // What the fake program received; waits for it, since nobody waits for the launch.
  std::string received(const char* program) const {
    std::string path = log + "." + program;
    // Polls up to 500 × 10 ms = 5 s. The extra 20 ms covers the gap between the redirect creating
    // the file and printf finishing its writes.
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string got = testing::read_file(path);
    // Removing the log makes the next call wait for a fresh one instead of reading this one again.
    std::filesystem::remove(path);
    return got;
  }

  TempDir tmp;
  std::string bin, log;
};

TEST(ParentFolderText, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/a/b.txt", "/a"}, {"/b.txt", "/"}, {"b.txt", "."}, {"a//b.txt", "a"}, {"a/b/", "a"}, {"//x", "/"}};
  for (const auto& c : cases) EXPECT_EQ(parent_folder_text(c.in), c.out) << c.in;
  // Only a relative path that starts with a dash gets "./"; an absolute one already starts with
  // "/".
  EXPECT_EQ(as_operand("-x"), "./-x");
  EXPECT_EQ(as_operand("/-x"), "/-x");
}

TEST_F(Launchers, OpenInVscodeHandsThePathOver) {
  EXPECT_TRUE(call_ok("open_in_vscode", {{"path", tmp / "work/file.txt"}}, with_fakes()).is_null());
  EXPECT_EQ(received("code"), (tmp / "work/file.txt") + "\n");
  call_ok("open_in_vscode", {{"path", "-dash.txt"}}, with_fakes());
  EXPECT_EQ(received("code"), "./-dash.txt\n");  // never an option
}

TEST_F(Launchers, ShowInFolderOpensTheFolder) {
  call_ok("show_in_folder", {{"path", tmp / "work/file.txt"}}, with_fakes());
  EXPECT_EQ(received("xdg-open"), (tmp / "work") + "\n");
  call_ok("show_in_folder", {{"path", tmp / "work"}}, with_fakes());
  EXPECT_EQ(received("xdg-open"), (tmp / "work") + "\n");
  call_ok("show_in_folder", {{"path", "file.txt"}}, with_fakes());
  // A file gives its parent folder, so the relative "file.txt" opens ".".
  EXPECT_EQ(received("xdg-open"), ".\n");
  call_ok("show_in_folder", {{"path", "-dashed"}}, with_fakes());
  EXPECT_EQ(received("xdg-open"), "./-dashed\n");
}

TEST_F(Launchers, MissingPathsAndMissingPrograms) {
  EXPECT_EQ(call_err("open_in_vscode", {{"path", tmp / "nope"}}, with_fakes()),
            "Workspace path does not exist: " + (tmp / "nope"));
  EXPECT_EQ(call_err("show_in_folder", {{"path", tmp / "nope"}}, with_fakes()),
            "Path does not exist: " + (tmp / "nope"));
  // No log exists, so a missing path is refused before anything is launched.
  EXPECT_FALSE(std::filesystem::exists(log + ".code"));
  EXPECT_FALSE(std::filesystem::exists(log + ".xdg-open"));

  testing::InvokeOptions bare = {.env = {{"PATH", tmp / "empty"}}};
  EXPECT_EQ(call_err("open_in_vscode", {{"path", tmp / "work"}}, bare),
            "VS Code ('code') is not installed or not on PATH: No such file or directory (os error 2)");
  // The path check runs before the program lookup: a missing path is reported even when the
  // program is missing too.
  EXPECT_EQ(call_err("open_in_vscode", {{"path", tmp / "nope"}}, bare),
            "Workspace path does not exist: " + (tmp / "nope"));
  EXPECT_EQ(call_err("show_in_folder", {{"path", tmp / "work"}}, bare),
            "Failed to open file manager (xdg-open): No such file or directory (os error 2)");
}

// Children of this process that are zombies.
int zombie_children() {
  int n = 0;
  DIR* d = ::opendir("/proc");
  while (dirent* e = ::readdir(d)) {
    std::string stat = testing::read_file(std::string("/proc/") + e->d_name + "/stat");
    // The line reads "pid (comm) state ppid ..."; the name in parentheses may hold spaces or ')',
    // so parsing starts after the last ')'. Entries whose text has no ')' are skipped.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == ::getpid() && state == 'Z') ++n;
  }
  ::closedir(d);
  return n;
}

TEST_F(Launchers, LaunchedProgramsAreReaped) {
  // These calls run in this process rather than in the driver, so PATH and FAKE_LOG are set here
  // and the launched children inherit them.
  std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  ::setenv("FAKE_LOG", log.c_str(), 1);
  auto r = open_in_vscode(tmp / "work");
  auto s = show_in_folder(tmp / "work/file.txt");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_TRUE(s.has_value()) << s.error();
  received("code");
  received("xdg-open");
  // Starts above zero and polls up to 200 × 10 ms for the children to be reaped after the fakes
  // have exited.
  int zombies = 1;
  for (int i = 0; i < 200 && (zombies = zombie_children()) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(zombies, 0);
}

}  // namespace
}  // namespace frim::workspace
