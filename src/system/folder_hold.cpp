#include "system/folder_hold.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "util/fsio.hpp"

namespace frim::system {
namespace {

struct Held {
  std::string dir;
  int fd = -1;
};

std::mutex& held_lock() {
  static std::mutex mu;
  return mu;
}

Held& held() {
  static Held h;
  return h;
}

// 0 or errno; the descriptor (never closed when locked) in `fd`.
int lock_dir(const std::string& dir, int& fd) {
  fd = fsio::open_path(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -fd;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return 0;
  int e = errno;
  ::close(fd);
  fd = -1;
  return e;
}

bool same_folder(int fd, const std::string& dir) {
  struct stat a, b;
  return ::fstat(fd, &a) == 0 && fsio::stat_path(dir, b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int hold_folder(const std::string& dir) {
  std::lock_guard lock(held_lock());
  int fd = -1;
  if (int e = lock_dir(dir, fd); e != 0) return e;
  Held& h = held();
  if (h.fd >= 0) ::close(h.fd);
  h = Held{dir, fd};
  return 0;
}

std::expected<void, std::string> check_folder_held(const std::string& dir) {
  std::lock_guard lock(held_lock());
  Held& h = held();
  if (h.fd < 0 || h.dir != dir || same_folder(h.fd, dir)) return {};
  // The folder was deleted and made again: whoever locks the new one holds it.
  int fd = -1;
  int e = lock_dir(dir, fd);
  if (e == EWOULDBLOCK)
    return std::unexpected(
        fmt::format("The folder {} is held by another Frim started after it was deleted; this one does not write "
                    "into it.",
                    dir));
  // A file system without locks cannot hold the folder: the program writes unguarded there.
  if (e != 0) return {};
  ::close(h.fd);
  h.fd = fd;
  return {};
}

}  // namespace frim::system
