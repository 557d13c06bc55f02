/*
 * Declares the git status and per-file diff of a workspace folder, and brings the records' types,
 * JSON conversion and parsers into this namespace.
 */
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/git_status.hpp"
#include "util/json.hpp"

namespace frim::workspace {

using records::GitFileStatus;
using records::GitWorkspaceStatus;
using records::to_json;

using records::parse_porcelain_status;
using records::parse_worktree_list;

// Returns a record with is_repo false when git cannot name the branch, or when the repository's
// filter drivers cannot all be switched off.
GitWorkspaceStatus git_workspace_status_blocking(std::string_view folder);
std::expected<std::string, std::string> git_file_diff_blocking(std::string_view folder, std::string_view file_path);

}  // namespace frim::workspace
