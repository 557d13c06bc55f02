#include "system/sessions.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "util/fsio.hpp"
#include "util/text.hpp"
#include "util/utf8_scan.hpp"

namespace frim::system {
namespace {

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

}  // namespace

std::expected<std::filesystem::path, std::string> sessions_file(const std::filesystem::path& config_dir) {
  if (config_dir.empty())
    return std::unexpected(std::string("Could not resolve config dir: no configuration directory is known"));
  return config_dir / kSessionsFileName;
}

std::expected<std::optional<std::string>, std::string> load_persisted_sessions(const std::filesystem::path& config_dir) {
  auto path = sessions_file(config_dir);
  if (!path) return std::unexpected(path.error());
  int fd = fsio::open_path(path->native(), O_RDONLY | O_NONBLOCK);
  if (fd == -ENOENT) return std::optional<std::string>{};
  if (fd < 0) return std::unexpected(fmt::format("Could not read sessions file: {}", text::os_error(-fd)));
  std::string data;
  int e = fsio::read_fd(fd, data);
  ::close(fd);
  if (e != 0) return std::unexpected(fmt::format("Could not read sessions file: {}", text::os_error(e)));
  if (!text::scan_utf8(data).valid)
    return std::unexpected(std::string("Could not read sessions file: stream did not contain valid UTF-8"));
  return std::optional<std::string>(std::move(data));
}

std::expected<void, std::string> save_persisted_sessions(const std::filesystem::path& config_dir, std::string_view data) {
  auto path = sessions_file(config_dir);
  if (!path) return std::unexpected(path.error());
  const std::string target = path->native();
  const std::string dir = path->parent_path().native();
  const std::string tmp = target + ".tmp";  // frim-sessions.json.tmp

  // Two windows may save at once; they share the one temporary file.
  std::lock_guard lock(save_lock());
  if (int e = fsio::make_dirs(dir); e != 0) return std::unexpected(text::os_error(e));

  int fd = fsio::open_path(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return std::unexpected(text::os_error(-fd));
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

}  // namespace frim::system
