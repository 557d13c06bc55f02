#include "workspace/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace frim::workspace {
namespace {

// The kernel answers EAGAIN when a rename elsewhere in the tree raced a ".." step and it
// cannot tell whether the step stayed beneath; asking again settles it.
constexpr int kRaceRetries = 64;

int openat2_fd(int dir_fd, const std::string& path, int flags, mode_t mode, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || (errno == EAGAIN && attempt < kRaceRetries)) continue;
    return -errno;
  }
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int open_root(const std::string& root) {
  int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

int open_beneath(int root_fd, std::string_view relative, int flags, mode_t mode) {
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return -EINVAL;
  return openat2_fd(root_fd, std::string(relative), flags, mode, 0);
}

int make_dirs_beneath(int root_fd, std::string_view relative, mode_t mode) {
  if (relative.find('\0') != std::string_view::npos) return EINVAL;
  UniqueFd owned;
  int dir = root_fd;
  std::size_t i = 0;
  while (i < relative.size()) {
    std::size_t j = relative.find('/', i);
    if (j == std::string_view::npos) j = relative.size();
    const std::string name(relative.substr(i, j - i));
    i = j + 1;
    if (name.empty() || name == ".") continue;
    int fd = openat2_fd(dir, name, O_PATH | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS);
    if (fd == -ENOENT) {
      if (::mkdirat(dir, name.c_str(), mode) != 0 && errno != EEXIST) return errno;
      fd = openat2_fd(dir, name, O_PATH | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS);
    }
    if (fd == -ENOTDIR) return EEXIST;
    if (fd < 0) return -fd;
    owned.reset(fd);
    dir = fd;
  }
  return 0;
}

}  // namespace frim::workspace
