/*
 * Starts outside programs on a workspace path: VS Code's code command on the path itself, and
 * xdg-open on a folder. That folder is the path when it is a directory, or otherwise the folder
 * holding it. Each launcher first checks that the path exists. It then passes the path through
 * as_operand, so that a leading dash is not read as an option. Finally it starts the program with
 * the terminal's standard streams inherited, reporting only a failure to start it.
 */
#include "workspace/launchers.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "util/fsio.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace frim::workspace {
namespace {

std::expected<void, int> launch(const char* program, std::string_view arg) {
  process::Options opts;
  opts.argv = {program, as_operand(arg)};
  // The program shares our terminal, as a launcher started by hand would.
  opts.stdin_mode = process::Stdin::Inherit;
  opts.stdout_mode = process::Sink::Inherit;
  opts.stderr_mode = process::Sink::Inherit;
  if (auto r = process::spawn_detached(opts); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace

std::string parent_folder_text(std::string_view path) {
  bool absolute = path.starts_with('/');
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // For example, "/a//b/" drops its trailing slash, is cut at its last slash to "/a/" and trimmed
  // to "/a". "/x" trims to empty and gives "/".
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  path = path.substr(0, slash);
  while (!path.empty() && path.ends_with('/')) path.remove_suffix(1);
  if (path.empty()) return absolute ? "/" : ".";
  return std::string(path);
}

std::string as_operand(std::string_view path) {
  if (path.starts_with('-')) return "./" + std::string(path);
  return std::string(path);
}

std::expected<void, std::string> open_in_vscode(std::string_view path) {
  struct stat st;
  if (fsio::stat_path(path, st) != 0) return std::unexpected(fmt::format("Workspace path does not exist: {}", path));
  if (auto r = launch("code", path); !r)
    return std::unexpected(
        fmt::format("VS Code ('code') is not installed or not on PATH: {}", text::os_error(r.error())));
  return {};
}

std::expected<void, std::string> show_in_folder(std::string_view path) {
  struct stat st;
  if (fsio::stat_path(path, st) != 0) return std::unexpected(fmt::format("Path does not exist: {}", path));
  // A non-directory opens the folder holding it, worked out from the text of the path and not
  // looked up on disk.
  std::string target = S_ISDIR(st.st_mode) ? std::string(path) : parent_folder_text(path);
  if (auto r = launch("xdg-open", target); !r)
    return std::unexpected(fmt::format("Failed to open file manager (xdg-open): {}", text::os_error(r.error())));
  return {};
}

}  // namespace frim::workspace
