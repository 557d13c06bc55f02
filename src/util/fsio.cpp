#include "util/fsio.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>

#include "util/text.hpp"
#include "util/try.hpp"
#include "util/unique_fd.hpp"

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

std::expected<std::string, int> read_link(std::string_view path) { return read_link_at(AT_FDCWD, path); }

std::expected<std::string, int> read_link_at(int dir_fd, std::string_view name) {
  auto p = c_path(name);
  if (!p) return std::unexpected(EINVAL);
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir_fd, p->c_str(), buf.data(), buf.size());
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

namespace {

// A name beside the target that nobody else picks: the prefix and twelve random letters.
std::string temp_name() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<unsigned long> counter{0};
  unsigned char bytes[12];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Without random bytes (very early in boot) the time, the process and a count still
    // differ between any two callers; O_EXCL settles the rest.
    unsigned long long mix =
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<unsigned long long>(::getpid()) << 40) ^ (counter++ * 0x9E3779B97F4A7C15ull);
    for (auto& b : bytes) {
      b = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005ull + 1442695040888963407ull;
    }
  }
  std::string out(kTempPrefix);
  for (unsigned char b : bytes) out += kLetters[b % (sizeof kLetters - 1)];
  return out;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::unexpected<ReplaceError> failed(ReplaceStep step, int err, std::string attribute = {}) {
  return std::unexpected(ReplaceError{err, step, std::move(attribute)});
}

constexpr const char* kAcl = "system.posix_acl_access";

struct Attribute {
  std::string name;
  std::string value;
};

// The extended attributes a replacement of `old` must carry, the ACL last (it must come
// after the mode, which would otherwise recompute its mask). Never a file capability: a
// program's new content does not get the privileges granted to its old one (the kernel
// drops them on a write too).
std::expected<std::vector<Attribute>, ReplaceError> attributes_of(int dir_fd, const std::string& name,
                                                                  const struct stat& old) {
  // Read through a descriptor of the file, checked to be the file looked at; one opened
  // for reading where the user may read it, else by its /proc entry (a file the user may
  // only write).
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  const bool readable = fd.get() >= 0;
  if (!readable) fd.reset(::openat(dir_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return failed(ReplaceStep::Write, errno == ELOOP || errno == ENOENT ? ESTALE : errno);
  struct stat now;
  if (::fstat(fd.get(), &now) != 0) return failed(ReplaceStep::Write, errno);
  if (!same_file(now, old)) return failed(ReplaceStep::Write, ESTALE);
  char proc[40];
  ::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd.get());
  auto list = [&](char* buf, std::size_t size) {
    return readable ? ::flistxattr(fd.get(), buf, size) : ::listxattr(proc, buf, size);
  };
  auto get = [&](const char* key, void* buf, std::size_t size) {
    return readable ? ::fgetxattr(fd.get(), key, buf, size) : ::getxattr(proc, key, buf, size);
  };
  // Both calls size their answer first; an attribute that grows between the two is asked
  // for again.
  std::string names;
  for (;;) {
    ssize_t n = list(nullptr, 0);
    if (n < 0 && (errno == ENOTSUP || errno == ENOSYS)) return std::vector<Attribute>{};
    if (n < 0) return failed(ReplaceStep::KeepAttribute, errno);
    names.resize(static_cast<std::size_t>(n));
    n = list(names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      break;
    }
    if (errno != ERANGE) return failed(ReplaceStep::KeepAttribute, errno);
  }
  std::vector<Attribute> out;
  std::optional<Attribute> acl;
  for (std::size_t at = 0; at < names.size();) {
    std::string key(names.c_str() + at);
    at += key.size() + 1;
    if (key.empty() || key == "security.capability") continue;
    Attribute a{key, {}};
    for (;;) {
      ssize_t n = get(key.c_str(), nullptr, 0);
      if (n < 0 && errno == ENODATA) break;  // removed meanwhile
      if (n < 0) return failed(ReplaceStep::KeepAttribute, errno, key);
      a.value.resize(static_cast<std::size_t>(n));
      n = get(key.c_str(), a.value.data(), a.value.size());
      if (n >= 0) {
        a.value.resize(static_cast<std::size_t>(n));
        if (key == kAcl)
          acl = std::move(a);
        else
          out.push_back(std::move(a));
        break;
      }
      if (errno != ERANGE) return failed(ReplaceStep::KeepAttribute, errno, key);
    }
  }
  if (acl) out.push_back(std::move(*acl));
  return out;
}

// The new file gets the old one's owner, extended attributes, mode and ACL, in that order
// (a change of owner clears the set-id bits; the ACL holds the mode's bits as well), before
// any data goes in: the data is never readable by more users than could read the old file.
// An ACL the new file inherited from the folder's default ACL goes when the old file had
// none.
std::expected<void, ReplaceError> keep_identity(int fd, const struct stat& old, const std::vector<Attribute>& attrs) {
  struct stat now;
  if (::fstat(fd, &now) != 0) return failed(ReplaceStep::Write, errno);
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
    return failed(ReplaceStep::KeepOwner, errno);
  bool had_acl = false;
  for (const auto& a : attrs) {
    if (a.name == kAcl) {
      had_acl = true;
      if ((now.st_mode & 07777) != (old.st_mode & 07777) && ::fchmod(fd, old.st_mode & 07777) != 0)
        return failed(ReplaceStep::Write, errno);
      now.st_mode = old.st_mode;
    }
    if (::fsetxattr(fd, a.name.c_str(), a.value.data(), a.value.size(), 0) != 0)
      return failed(ReplaceStep::KeepAttribute, errno, a.name);
  }
  if (!had_acl) {
    if (::fremovexattr(fd, kAcl) != 0 && errno != ENODATA && errno != ENOTSUP)
      return failed(ReplaceStep::KeepAttribute, errno, kAcl);
    if ((now.st_mode & 07777) != (old.st_mode & 07777) && ::fchmod(fd, old.st_mode & 07777) != 0)
      return failed(ReplaceStep::Write, errno);
  }
  return {};
}

std::expected<void, ReplaceError> fill(int fd, std::string_view data, const struct stat* old,
                                       const std::vector<Attribute>& attrs) {
  if (old) FRIM_TRY(keep_identity(fd, *old, attrs));
  if (int e = write_fd(fd, data); e != 0) return failed(ReplaceStep::Write, e);
  // On disk before it takes the name: after a power cut the name holds all of the new
  // data or the old file, never an empty or partly written new one.
  if (::fsync(fd) != 0 && errno != EINTR) return failed(ReplaceStep::Write, errno);
  return {};
}

// Moves the named temporary file over `name`, only while a regular file with no other
// names stands there: `old`, or the file of another write that replaced it meanwhile (the
// last write wins). Between the look and the rename another program could still put
// something else there; the window is two system calls wide, and what it could put
// there is its own doing.
int move_over(int dir_fd, const std::string& tmp, const std::string& name, const struct stat& old) {
  struct stat now;
  if (::fstatat(dir_fd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? ESTALE : errno;
  if (!S_ISREG(now.st_mode) || (!same_file(now, old) && now.st_nlink > 1)) return ESTALE;
  return ::renameat(dir_fd, tmp.c_str(), dir_fd, name.c_str()) == 0 ? 0 : errno;
}

// Gives the named temporary file the free name `name`: a rename that refuses to replace,
// or where the file system has no such rename, a second link and the first one removed.
int move_to_free_name(int dir_fd, const std::string& tmp, const std::string& name) {
  if (::renameat2(dir_fd, tmp.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(dir_fd, tmp.c_str(), dir_fd, name.c_str(), 0) != 0) return errno;
  ::unlinkat(dir_fd, tmp.c_str(), 0);
  return 0;
}

// Gives the unnamed (O_TMPFILE) file `fd` the name `name`; EEXIST when it is taken. Linking
// by the descriptor itself needs a capability; the descriptor's /proc entry does not.
int link_unnamed(int fd, int dir_fd, const std::string& name) {
  if (::linkat(fd, "", dir_fd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return errno;
  char proc[40];
  ::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return ::linkat(AT_FDCWD, proc, dir_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The rename is on disk once the folder is; a failure here leaves the new content in
// place and is not reported.
void sync_folder(int dir_fd) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Errors after which an unnamed file cannot be given a name here at all (no O_TMPFILE in
// this file system, or no way to link one), so a named temporary file is tried instead.
bool unnamed_unusable(int e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL || e == ENOENT || e == EPERM; }

std::unexpected<ReplaceError> move_failed(int e) { return failed(ReplaceStep::Move, e); }

// Done, failed, or nullopt when the unnamed way is not available here.
std::optional<std::expected<void, ReplaceError>> replace_unnamed(int dir_fd, const std::string& name,
                                                                 std::string_view data, const struct stat* old,
                                                                 mode_t mode, const std::vector<Attribute>& attrs) {
  // An unnamed file: if the process dies while writing it, the kernel frees it and
  // nothing is left behind in the folder.
  UniqueFd fd(::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, old ? 0600 : mode));
  if (fd.get() < 0) {
    if (unnamed_unusable(errno)) return std::nullopt;
    return failed(ReplaceStep::MakeTemp, errno);
  }
  if (auto f = fill(fd.get(), data, old, attrs); !f) return f;
  if (!old) {
    int e = link_unnamed(fd.get(), dir_fd, name);
    if (e == 0) return std::expected<void, ReplaceError>{};
    if (e != EEXIST && unnamed_unusable(e)) return std::nullopt;
    return move_failed(e);
  }
  // A name of its own first (a file cannot be linked over another), then the rename: a
  // kill between the two is the only way this leaves a temporary file.
  std::string tmp;
  for (int attempt = 0;; ++attempt) {
    tmp = temp_name();
    int e = link_unnamed(fd.get(), dir_fd, tmp);
    if (e == 0) break;
    if (e != EEXIST || attempt >= 16) {
      if (unnamed_unusable(e)) return std::nullopt;
      return failed(ReplaceStep::MakeTemp, e);
    }
  }
  int e = move_over(dir_fd, tmp, name, *old);
  if (e == 0) return std::expected<void, ReplaceError>{};
  ::unlinkat(dir_fd, tmp.c_str(), 0);
  return move_failed(e);
}

std::expected<void, ReplaceError> replace_named(int dir_fd, const std::string& name, std::string_view data,
                                                const struct stat* old, mode_t mode,
                                                const std::vector<Attribute>& attrs) {
  std::string tmp;
  UniqueFd fd;
  for (int attempt = 0;; ++attempt) {
    tmp = temp_name();
    fd.reset(::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, old ? 0600 : mode));
    if (fd.get() >= 0) break;
    if (errno != EEXIST || attempt >= 16) return failed(ReplaceStep::MakeTemp, errno);
  }
  auto done = fill(fd.get(), data, old, attrs);
  if (done) {
    int e = old ? move_over(dir_fd, tmp, name, *old) : move_to_free_name(dir_fd, tmp, name);
    if (e == 0) return {};
    done = move_failed(e);
  }
  ::unlinkat(dir_fd, tmp.c_str(), 0);
  return done;
}

}  // namespace

std::expected<void, ReplaceError> replace_at(int dir_fd, const std::string& name, std::string_view data,
                                             const struct stat* old, mode_t mode) {
  if (text::has_nul(name)) return failed(ReplaceStep::Write, EINVAL);
  std::vector<Attribute> attrs;
  if (old) attrs = FRIM_TRY(attributes_of(dir_fd, name, *old));
  auto done = replace_unnamed(dir_fd, name, data, old, mode, attrs);
  if (!done) done = replace_named(dir_fd, name, data, old, mode, attrs);
  if (*done) sync_folder(dir_fd);
  return *done;
}

int write_in_place_at(int dir_fd, const std::string& name, std::string_view data, const struct stat& old) {
  if (text::has_nul(name)) return EINVAL;
  // The file looked at, and still the only name of it; anything else is left alone.
  UniqueFd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ELOOP || errno == ENOENT || errno == ENXIO ? ESTALE : errno;
  struct stat now;
  if (::fstat(fd.get(), &now) != 0) return errno;
  if (!S_ISREG(now.st_mode) || !same_file(now, old) || now.st_nlink > 1) return ESTALE;
  const auto size = static_cast<off_t>(data.size());
  // The space first (and the size, against the process's file size limit): a full disk
  // then fails the write before a byte of the file changed. Where the file system cannot
  // reserve it, the write goes ahead without.
  if (size > 0 && ::fallocate(fd.get(), 0, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINTR)
    return errno;
  for (std::size_t off = 0; off < data.size();) {
    ssize_t n = ::pwrite(fd.get(), data.data() + off, data.size() - off, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    off += static_cast<std::size_t>(n);
  }
  if (::ftruncate(fd.get(), size) != 0) return errno;
  if (::fsync(fd.get()) != 0 && errno != EINTR) return errno;
  // Another program writing the same file meanwhile would show here.
  if (::fstat(fd.get(), &now) != 0) return errno;
  if (now.st_size != size) return EIO;
  return 0;
}

}  // namespace frim::fsio
