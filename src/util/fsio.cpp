#include "util/fsio.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "util/text.hpp"

namespace frim::fsio {
namespace {

std::optional<std::string> c_path(std::string_view path) {
  if (text::has_nul(path)) return std::nullopt;
  return std::string(path);
}

}  // namespace

int stat_path(std::string_view path, struct stat& st) {
  auto p = c_path(path);
  if (!p) return EINVAL;
  return ::stat(p->c_str(), &st) == 0 ? 0 : errno;
}

int lstat_path(std::string_view path, struct stat& st) {
  auto p = c_path(path);
  if (!p) return EINVAL;
  return ::lstat(p->c_str(), &st) == 0 ? 0 : errno;
}

bool is_dir(std::string_view path) {
  struct stat st;
  return stat_path(path, st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<std::string, int> real_path(std::string_view path) {
  auto p = c_path(path);
  if (!p) return std::unexpected(EINVAL);
  char* r = ::realpath(p->c_str(), nullptr);
  if (!r) return std::unexpected(errno);
  std::string out(r);
  ::free(r);
  return out;
}

std::expected<std::string, int> read_link(std::string_view path) {
  auto p = c_path(path);
  if (!p) return std::unexpected(EINVAL);
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(p->c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

int make_dirs(std::string_view path, mode_t mode) {
  auto p = c_path(path);
  if (!p) return EINVAL;
  if (p->empty()) return 0;
  // Try the folder itself first and go up only when its parent is missing, so the error
  // reported is the one the deepest failing step gives.
  if (::mkdir(p->c_str(), mode) == 0) return 0;
  int e = errno;
  if (e == ENOENT) {
    std::string_view q = *p;
    while (q.size() > 1 && q.ends_with('/')) q.remove_suffix(1);
    auto slash = q.rfind('/');
    if (slash != std::string_view::npos) {
      std::string_view parent = q.substr(0, slash == 0 ? 1 : slash);
      if (parent != q)
        if (int pe = make_dirs(parent, mode); pe != 0) return pe;
    }
    if (::mkdir(p->c_str(), mode) == 0) return 0;
    e = errno;
  }
  return is_dir(*p) ? 0 : e;
}

int open_path(std::string_view path, int flags, mode_t mode) {
  auto p = c_path(path);
  if (!p) return -EINVAL;
  int fd;
  do {
    fd = ::open(p->c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd >= 0 ? fd : -errno;
}

namespace {
// Grows without zero-filling: the bytes are about to be overwritten by read(2), and for
// a mebibyte the fill costs as much as the read itself.
void grow_to(std::string& s, std::size_t n) {
  s.resize_and_overwrite(n, [](char*, std::size_t size) { return size; });
}
}  // namespace

int read_fd(int fd, std::string& out, std::size_t limit) {
  struct stat st;
  std::size_t want = 65536;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) want = static_cast<std::size_t>(st.st_size) + 1;
  if (limit != static_cast<std::size_t>(-1) && want > limit + 1) want = limit + 1;
  std::size_t len = out.size();
  grow_to(out, len + want);
  for (;;) {
    if (len == out.size()) {
      if (limit != static_cast<std::size_t>(-1) && len > limit) break;
      std::size_t grow = out.size();
      if (limit != static_cast<std::size_t>(-1) && out.size() + grow > limit + 1) grow = limit + 1 - out.size();
      grow_to(out, out.size() + grow);
    }
    ssize_t n = ::read(fd, out.data() + len, out.size() - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      out.resize(len);
      return e;
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  out.resize(len);
  return 0;
}

int write_fd(int fd, std::string_view data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    off += static_cast<std::size_t>(n);
  }
  return 0;
}

int write_file(std::string_view path, std::string_view data, mode_t mode) {
  int fd = open_path(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return -fd;
  int e = write_fd(fd, data);
  if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  return e;
}

}  // namespace frim::fsio
