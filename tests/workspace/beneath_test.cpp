// Opening beneath a root descriptor, with openat2 and with the walk that stands in for it
// where the kernel has none: nothing outside the root is ever reached.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "support.hpp"
#include "workspace/beneath.hpp"

namespace frim::workspace {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(OpenBeneath, RefusesEveryWayOutWithAndWithoutOpenat2) {
  TempDir t;
  const std::string ws = t / "ws";
  write_file(ws + "/d/f.txt", "in");
  write_file(t / "out/f.txt", "out");
  ASSERT_EQ(::symlink((t / "out").c_str(), (ws + "/L").c_str()), 0);
  ASSERT_EQ(::symlink("../out/f.txt", (ws + "/rel_out").c_str()), 0);
  ASSERT_EQ(::symlink("d/f.txt", (ws + "/rel_in").c_str()), 0);
  UniqueFd root(open_root(ws));
  ASSERT_GE(root.get(), 0);

  // The result as 0 for an open file, or the errno.
  auto result = [](int fd) {
    UniqueFd owned(fd);
    return fd >= 0 ? 0 : -fd;
  };
  struct Case {
    const char* path;
    int with_openat2;
    int walk;
  } cases[] = {
      {"d/f.txt", 0, 0},
      {"L/f.txt", EXDEV, ELOOP},  // a folder that is a link to the outside
      {"rel_out", EXDEV, ELOOP},  // a relative link climbing out
      {"../out/f.txt", EXDEV, EXDEV},
      {"rel_in", 0, ELOOP},  // a link that stays inside: only the walk refuses it
      {"d/missing", ENOENT, ENOENT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result(open_beneath(root.get(), c.path, O_RDONLY)), c.with_openat2) << c.path;
    EXPECT_EQ(result(open_beneath_walk(root.get(), c.path, O_RDONLY)), c.walk) << c.path;
  }
  // Folders are made one by one, never through a link.
  EXPECT_EQ(make_dirs_beneath(root.get(), "d/new/deeper", 0777), 0);
  EXPECT_TRUE(std::filesystem::is_directory(ws + "/d/new/deeper"));
  EXPECT_EQ(make_dirs_beneath(root.get(), "L/new", 0777), ELOOP);
  EXPECT_EQ(make_dirs_beneath(root.get(), "d/f.txt/new", 0777), EEXIST);
  EXPECT_FALSE(std::filesystem::exists(t / "out/new"));
}

}  // namespace
}  // namespace frim::workspace
