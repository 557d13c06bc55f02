#include "system/sessions.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "system/folder_hold.hpp"
#include "util/fsio.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/utf8_scan.hpp"

namespace frim::system {
namespace {

// Far above any real history; what lies beyond is debris (a crash can leave gigabytes
// of NUL bytes), and reading it would take minutes and all the memory there is.
constexpr std::uint64_t kLoadLimit = 256ull << 20;

constexpr std::string_view kTempPrefix = "frim-sessions.json.tmp";

std::string not_readable(std::string_view why) { return fmt::format("Could not read sessions file: {}", why); }

std::string too_large(std::uint64_t size) {
  return not_readable(fmt::format("the file is larger than 256 MiB ({} bytes)", size));
}

std::mutex& save_lock() {
  static std::mutex mu;
  return mu;
}

// Flushes a directory so that a rename inside it survives a crash; best effort.
void sync_dir(const std::string& dir) {
  int fd = fsio::open_path(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Every save writes a temporary file of its own and holds this lock while it does, so
// that saves of several processes take turns. A temporary file found while holding it
// is what a save cut short left behind.
void remove_stale_temporaries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d))
    if (std::string_view(e->d_name).starts_with(kTempPrefix)) ::unlinkat(::dirfd(d), e->d_name, 0);
  ::closedir(d);
}

// Holds an advisory lock on the lock file beside the sessions file; none when the
// file system has no locks, and then saves go on unserialised.
class SaveLock {
 public:
  explicit SaveLock(const std::string& path) {
    fd_ = fsio::open_path(path, O_RDWR | O_CREAT, 0600);
    if (fd_ < 0) return;
    int rc;
    do {
      rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    held_ = rc == 0;
  }
  ~SaveLock() {
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace

std::expected<std::filesystem::path, std::string> sessions_file(const std::filesystem::path& config_dir) {
  if (config_dir.empty())
    return std::unexpected(std::string("Could not resolve config dir: no configuration directory is known"));
  return config_dir / kSessionsFileName;
}

std::expected<std::optional<std::string>, std::string> load_persisted_sessions(
    const std::filesystem::path& config_dir) {
  auto path = sessions_file(config_dir);
  if (!path) return std::unexpected(path.error());
  // Looked at before it is opened: a device must not be opened at all.
  struct stat st;
  if (int e = fsio::stat_path(path->native(), st); e == ENOENT)
    return std::optional<std::string>{};
  else if (e != 0)
    return std::unexpected(not_readable(text::os_error(e)));
  if (S_ISDIR(st.st_mode)) return std::unexpected(not_readable(text::os_error(EISDIR)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_readable("not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > kLoadLimit) return std::unexpected(too_large(st.st_size));

  int fd = fsio::open_path(path->native(), O_RDONLY | O_NONBLOCK);
  if (fd == -ENOENT) return std::optional<std::string>{};
  if (fd < 0) return std::unexpected(not_readable(text::os_error(-fd)));
  std::string data;
  int e = 0;
  // What was opened may not be what was looked at; the bound holds for it as well.
  if (::fstat(fd, &st) != 0)
    e = errno;
  else if (!S_ISREG(st.st_mode))
    e = S_ISDIR(st.st_mode) ? EISDIR : -1;
  else
    e = fsio::read_fd(fd, data, kLoadLimit);
  ::close(fd);
  if (e == -1) return std::unexpected(not_readable("not a regular file"));
  if (e != 0) return std::unexpected(not_readable(text::os_error(e)));
  if (data.size() > kLoadLimit) return std::unexpected(too_large(std::max<std::uint64_t>(st.st_size, data.size())));
  if (!text::scan_utf8(data).valid) return std::unexpected(not_readable("stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(data));
}

namespace {

// What a load would refuse for what is there: content no load can read, or something that
// is no file at all (a folder, a pipe, a link to a device), which no save can replace either.
// A file that cannot be looked at or opened is not moved: the next start may read it again.
bool content_unreadable(const std::expected<std::optional<std::string>, std::string>& loaded, const std::string& path) {
  if (loaded) {
    if (!*loaded) return false;
    return !Json::parse(**loaded, nullptr, false).is_array();
  }
  struct stat st;
  if (fsio::stat_path(path, st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;
  return static_cast<std::uint64_t>(st.st_size) > kLoadLimit ||
         loaded.error() == not_readable("stream did not contain valid UTF-8") ||
         loaded.error().starts_with(not_readable("the file is larger than"));
}

// Writes `data` as the sessions file: a temporary file of this write's own, flushed, then
// renamed over it. The caller holds the saves' locks.
std::expected<void, std::string> write_sessions(const std::string& target, const std::string& dir,
                                                std::string_view data) {
  std::string tmp = target + ".tmp.XXXXXX";  // frim-sessions.json.tmp.??????
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(text::os_error(errno));
  int e = fsio::write_fd(fd, data);
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
  if (e != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected(text::os_error(e));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    // Keep the good file as it is; only the temporary file goes.
    e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(text::os_error(e));
  }
  sync_dir(dir);
  return {};
}

// Bytes no reader takes, made readable: each bad UTF-8 sequence, and each raw control character
// inside a JSON text, becomes U+FFFD. The rest stays as it was.
std::string mend_bad_bytes(std::string_view data) {
  std::string valid = text::lossy_utf8(data);
  std::string out;
  out.reserve(valid.size());
  bool in_text = false, escaped = false;
  for (char c : valid) {
    if (in_text) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_text = false;
      else if (static_cast<unsigned char>(c) < 0x20) {
        out += "\xEF\xBF\xBD";
        continue;
      }
    } else if (c == '"') {
      in_text = true;
    }
    out += c;
  }
  return out;
}

// The file's list with its bad bytes replaced, when that is all that kept it from loading.
std::optional<std::string> mended_sessions(const std::string& path) {
  int fd = fsio::open_path(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string raw;
  struct stat st;
  int e = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ? -1 : fsio::read_fd(fd, raw, kLoadLimit);
  ::close(fd);
  if (e != 0 || raw.size() > kLoadLimit) return std::nullopt;
  std::string mended = mend_bad_bytes(raw);
  if (mended == raw || !Json::parse(mended, nullptr, false).is_array()) return std::nullopt;
  return mended;
}

// Moves `from` to `to` unless `to` exists; never writes over anything.
int move_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // a file system without that flag: a second name first, which fails when taken
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) return errno;
  return 0;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> set_aside_persisted_sessions(
    const std::filesystem::path& config_dir) {
  auto path = sessions_file(config_dir);
  if (!path) return std::unexpected(path.error());
  const std::string target = path->native();

  std::lock_guard lock(save_lock());
  if (auto held = check_folder_held(path->parent_path().native()); !held) return std::unexpected(held.error());
  SaveLock between_processes(target + ".lock");
  auto loaded = load_persisted_sessions(config_dir);
  if (!content_unreadable(loaded, target)) {
    if (loaded) return std::optional<std::string>{};
    return std::unexpected(loaded.error());
  }
  // Bad bytes in a text (a broken character, a raw control character) would hide every
  // session: the file goes aside as it was, and the list with those bytes replaced takes its place.
  std::optional<std::string> mended = mended_sessions(target);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = fmt::format("{}.unreadable-{}", target, stamp);
  for (int n = 1; n < 1000; n++) {
    std::string aside = n == 1 ? base : fmt::format("{}-{}", base, n);
    int e = move_without_replacing(target, aside);
    if (e == 0) {
      sync_dir(path->parent_path().native());
      if (mended) (void)write_sessions(target, path->parent_path().native(), *mended);
      return std::optional<std::string>(std::move(aside));
    }
    if (e == ENOENT) return std::optional<std::string>{};
    if (e != EEXIST) return std::unexpected(text::os_error(e));
  }
  return std::unexpected(text::os_error(EEXIST));
}

std::expected<void, std::string> save_persisted_sessions(const std::filesystem::path& config_dir,
                                                         std::string_view data) {
  auto path = sessions_file(config_dir);
  if (!path) return std::unexpected(path.error());
  const std::string target = path->native();
  const std::string dir = path->parent_path().native();

  std::lock_guard lock(save_lock());
  // The folder holds what the user made; it is theirs alone, as the file is.
  if (int e = fsio::make_dirs(dir, 0700); e != 0) return std::unexpected(text::os_error(e));
  // A folder made again after it was deleted may be another program's by now.
  if (auto held = check_folder_held(dir); !held) return std::unexpected(held.error());
  SaveLock between_processes(target + ".lock");
  if (between_processes.held()) remove_stale_temporaries(dir);

  if (auto written = write_sessions(target, dir, data); !written) return written;
  return {};
}

}  // namespace frim::system
