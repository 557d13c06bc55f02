/*
 * Opens paths beneath a folder descriptor. open_beneath hands the whole path to openat2 with
 * RESOLVE_BENEATH and RESOLVE_NO_MAGICLINKS. When openat2 answers ENOSYS, openat2_fd records this
 * in a process-wide atomic, and from then on uses open_beneath_walk, which opens each folder
 * component from the previous one and refuses links and "..". make_dirs_beneath goes component by
 * component, creating missing folders with mkdirat and opening each with links refused.
 */
#include "workspace/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "util/text.hpp"

namespace frim::workspace {
namespace {

// The kernel answers EAGAIN when a rename elsewhere in the tree raced a ".." step and it
// cannot tell whether the step stayed beneath; asking again settles it.
constexpr int kRaceRetries = 64;

}  // namespace

int open_beneath_walk(int dir_fd, std::string_view relative, int flags, mode_t mode) {
  // A NUL would cut the path short once it is passed as a C string.
  if (text::has_nul(relative)) return -EINVAL;
  const std::string path(relative);
  // Resetting owned closes the previous intermediate folder, so at most one is open; dir_fd itself
  // is never closed.
  UniqueFd owned;
  int dir = dir_fd;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = path.find('/', i);
    const bool last = j == std::string::npos;
    const std::string name = path.substr(i, last ? std::string::npos : j - i);
    // On the last component j is npos and i wraps to 0, but the loop returns before reading it.
    i = j + 1;
    if (name == "..") return -EXDEV;
    // "a//./b" opens "a" then "b"; a trailing "/" leaves an empty last name, which opens "." of
    // the folder reached.
    if (!last && (name.empty() || name == ".")) continue;
    if (last) {
      int fd = ::openat(dir, name.empty() ? "." : name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
      return fd >= 0 ? fd : -errno;
    }
    struct stat st;
    // A link among the folders is answered with ELOOP before any open is tried.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return -ELOOP;
    int fd = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    owned.reset(fd);
    dir = fd;
  }
}

namespace {

int openat2_fd(int dir_fd, const std::string& path, int flags, mode_t mode, std::uint64_t resolve) {
  // A stale false costs only one more ENOSYS call, so relaxed ordering is enough.
  static std::atomic<bool> unavailable{false};
  if (unavailable.load(std::memory_order_relaxed)) return open_beneath_walk(dir_fd, path, flags, mode);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // openat2 refuses a nonzero mode unless O_CREAT or O_TMPFILE is set.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  how.resolve = resolve | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EINTR is retried without bound, EAGAIN at most kRaceRetries more times.
    if (errno == EINTR || (errno == EAGAIN && attempt < kRaceRetries)) continue;
    if (errno == ENOSYS) {
      unavailable = true;
      return open_beneath_walk(dir_fd, path, flags, mode);
    }
    return -errno;
  }
}

}  // namespace

int open_root(const std::string& root) {
  int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : -errno;
}

int open_beneath(int root_fd, std::string_view relative, int flags, mode_t mode) {
  if (relative.empty() || text::has_nul(relative)) return -EINVAL;
  return openat2_fd(root_fd, std::string(relative), flags, mode, 0);
}

int make_dirs_beneath(int root_fd, std::string_view relative, mode_t mode) {
  // Unlike the other functions here, this one answers a positive errno, or 0.
  if (text::has_nul(relative)) return EINVAL;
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
    // If mkdirat fails with EEXIST, another process made the folder meanwhile, and the second open
    // settles it.
    if (fd == -ENOENT) {
      if (::mkdirat(dir, name.c_str(), mode) != 0 && errno != EEXIST) return errno;
      fd = openat2_fd(dir, name, O_PATH | O_DIRECTORY, 0, RESOLVE_NO_SYMLINKS);
    }
    // A file where a folder goes fails O_DIRECTORY with ENOTDIR, reported as EEXIST.
    if (fd == -ENOTDIR) return EEXIST;
    // Other failures, such as ELOOP from a link under RESOLVE_NO_SYMLINKS, are returned as
    // positive errno.
    if (fd < 0) return -fd;
    owned.reset(fd);
    dir = fd;
  }
  return 0;
}

}  // namespace frim::workspace
