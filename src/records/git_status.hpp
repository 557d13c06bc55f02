#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace frim::records {

struct GitFileStatus {
  std::string status;
  std::string path;
};

// The reply of git status, local or remote, both filled from the same git output.
struct GitWorkspaceStatus {
  bool is_repo = false;
  std::string branch;
  std::vector<GitFileStatus> files;
  std::vector<std::string> worktrees;
};

// A parser of `git -c core.quotePath=false status --porcelain` output: each entry's path
// exactly as git prints it (in double quotes with C escapes where git quotes, letters beyond
// ASCII as they are, a rename as "old -> new" with each side quoted on its own), so a name
// that holds " -> " or quotes is never read as something else. Raw bytes; the result is
// valid UTF-8.
std::vector<GitFileStatus> parse_porcelain_status(std::string_view out);

// A parser of `git worktree list --porcelain` output: the path of each "worktree" line,
// trimmed (raw bytes; the result is valid UTF-8).
std::vector<std::string> parse_worktree_list(std::string_view out);

inline Json to_json(const GitFileStatus& f) {
  Json j = Json::object();
  j["status"] = f.status;
  j["path"] = f.path;
  return j;
}

inline Json to_json(const GitWorkspaceStatus& s) {
  Json j = Json::object();
  j["isRepo"] = s.is_repo;
  j["branch"] = s.branch;
  Json files = Json::array();
  for (const auto& f : s.files) files.push_back(to_json(f));
  j["files"] = std::move(files);
  j["worktrees"] = s.worktrees;
  return j;
}

}  // namespace frim::records
