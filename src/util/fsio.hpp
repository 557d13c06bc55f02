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

}  // namespace frim::fsio
