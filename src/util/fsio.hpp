#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

// Thin POSIX file helpers that answer errno values. Paths come from JSON and may hold a
// NUL byte; these refuse such a path with EINVAL instead of silently acting on the part
// before the NUL, which could name a different file.
namespace frim::fsio {

// 0 or errno.
int stat_path(std::string_view path, struct stat& st);
int lstat_path(std::string_view path, struct stat& st);
bool is_dir(std::string_view path);  // symbolic links followed

std::expected<std::string, int> real_path(std::string_view path);
std::expected<std::string, int> read_link(std::string_view path);
// The link `name` in the folder `dir_fd` (which may be an O_PATH descriptor).
std::expected<std::string, int> read_link_at(int dir_fd, std::string_view name);

// Creates `path` and every missing folder above it; folders that exist are fine.
int make_dirs(std::string_view path, mode_t mode = 0777);

// open(2) with O_CLOEXEC added; -errno on failure.
int open_path(std::string_view path, int flags, mode_t mode = 0);

// Reads from `fd` until end of input, or until more than `limit` bytes were read (then
// `out` holds limit + 1 bytes). 0 or errno.
int read_fd(int fd, std::string& out, std::size_t limit = static_cast<std::size_t>(-1));
int write_fd(int fd, std::string_view data);

// Truncates or creates, then writes everything. 0 or errno.
int write_file(std::string_view path, std::string_view data, mode_t mode = 0666);

// Names of the temporary files `replace_at` may leave behind if the process is killed
// between giving its file a name and moving it into place.
inline constexpr std::string_view kTempPrefix = ".frim_tmp.";

// Which step of `replace_at` failed: the caller tells the user why, and decides whether
// writing the file in place instead keeps it as it was.
enum class ReplaceStep {
  MakeTemp,       // no new file could be made in the folder
  KeepOwner,      // the new file could not be given the old one's owner
  KeepAttribute,  // an extended attribute could not be read or copied
  Write,          // writing or syncing the data, or the file changed meanwhile (ESTALE)
  Move,           // moving the new file into place
};
struct ReplaceError {
  int err = 0;
  ReplaceStep step = ReplaceStep::Write;
  std::string attribute;  // KeepAttribute: its name; empty when the list could not be read
};

// Makes `data` the whole content of `name` in the folder `dir_fd` (which may be an O_PATH
// descriptor) without ever showing a part of it there: the data goes into a new file
// beside it, is flushed to disk, and the file is then moved over `name`, so that `name`
// holds its old content or the new one whatever happens on the way (a full disk, a kill,
// a power cut). On an error no temporary file is left; a kill between naming the new
// file and moving it leaves at most that one, holding the whole new content.
//
// `old` is what stands at `name` now: a regular file whose owner, extended attributes
// (its ACL among them), and mode the new file gets, and which must still be a regular
// file with no other names (itself, or what another write put there since) when the new
// one is moved; or null when there is nothing there, and then the new file is linked in
// only while the name is still free (`mode`, before the umask, for it). When `name`
// changed meanwhile the error is EEXIST (something appeared) or ESTALE (something else
// stands there now), and nothing was changed.
std::expected<void, ReplaceError> replace_at(int dir_fd, const std::string& name, std::string_view data,
                                             const struct stat* old, mode_t mode = 0666);

// Makes `data` the whole content of the regular file `name` in `dir_fd`, which must still
// be `old` with no other name (else ESTALE), by writing into it: for a file that a new
// one moved over it would not keep as it was (an owner the user cannot give, a folder the
// user cannot write, a mount point, an attribute that cannot be copied). The space is
// reserved first, so a full disk mostly fails before anything changed, and the size is
// checked after the sync. The old-or-new promise of `replace_at` cannot hold here: a
// kill, a power cut or a disk error part way leaves the file part new, part old.
// 0 or errno.
int write_in_place_at(int dir_fd, const std::string& name, std::string_view data, const struct stat& old);

}  // namespace frim::fsio
