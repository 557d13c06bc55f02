#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "../support/temp_dir.hpp"
#include "system/folder_hold.hpp"

namespace frim::system {
namespace {

using testing::TempDir;

int lock_elsewhere(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// One program's hold, through the folder's life: held, deleted and made again (taken again
// unless another locked it first), and another's lock refused with the folder named.
TEST(FolderHold, FollowsTheFolderMadeAgainAndRefusesAnotherHolders) {
  TempDir tmp;
  const std::string dir = tmp / "config";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(hold_folder(dir), 0);
  EXPECT_EQ(lock_elsewhere(dir), -1) << "the folder itself is locked";
  EXPECT_TRUE(check_folder_held(dir));

  // deleted and made again: the program takes the new folder at its next write
  std::filesystem::remove_all(dir);
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  EXPECT_TRUE(check_folder_held(dir));
  EXPECT_EQ(lock_elsewhere(dir), -1) << "the folder made again is held";

  // deleted and made again by another, who locks it first
  std::filesystem::remove_all(dir);
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  int other = lock_elsewhere(dir);
  ASSERT_GE(other, 0);
  auto refused = check_folder_held(dir);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("The folder " + dir + " is held by another"), std::string::npos) << refused.error();
  ::close(other);

  // a folder the program never took is none of its business
  EXPECT_TRUE(check_folder_held(tmp / "elsewhere"));
}

}  // namespace
}  // namespace frim::system
