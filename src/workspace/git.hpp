#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace frim::workspace {

struct GitFileStatus {
  std::string status;
  std::string path;
};

// Also the reply of the remote git status, which fills it from the same git output.
struct GitWorkspaceStatus {
  bool is_repo = false;
  std::string branch;
  std::vector<GitFileStatus> files;
  std::vector<std::string> worktrees;
};
Json to_json(const GitFileStatus& f);
Json to_json(const GitWorkspaceStatus& s);

// Parsers of `git status --porcelain -z` (NUL-separated, so no path is quoted or
// escaped, whatever it holds) and `git worktree list --porcelain` output (raw bytes;
// the results are valid UTF-8). A rename keeps the one-line form "old -> new".
std::vector<GitFileStatus> parse_porcelain_status(std::string_view out);
std::vector<std::string> parse_worktree_list(std::string_view out);

GitWorkspaceStatus git_workspace_status_blocking(std::string_view folder);
std::expected<std::string, std::string> git_file_diff_blocking(std::string_view folder, std::string_view file_path);

}  // namespace frim::workspace
