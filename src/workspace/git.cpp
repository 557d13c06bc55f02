#include "workspace/git.hpp"

#include <fmt/format.h>

#include "util/fsio.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace frim::workspace {
namespace {

std::expected<process::Output, int> run_git(std::string_view folder, std::vector<std::string> args) {
  process::Options opts;
  opts.argv.reserve(args.size() + 1);
  opts.argv.emplace_back("git");
  for (auto& a : args) opts.argv.push_back(std::move(a));
  opts.cwd = std::string(folder);
  // A NUL would silently cut the text the program receives.
  if (text::has_nul(*opts.cwd)) return std::unexpected(EINVAL);
  for (const auto& a : opts.argv)
    if (text::has_nul(a)) return std::unexpected(EINVAL);
  return process::run(opts);
}

std::string clean(std::string_view bytes) { return std::string(text::trim(text::lossy_utf8(bytes))); }

}  // namespace

GitWorkspaceStatus git_workspace_status_blocking(std::string_view folder) {
  GitWorkspaceStatus st;
  auto branch = run_git(folder, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch || branch->status.code != 0) return st;
  st.is_repo = true;
  st.branch = clean(branch->out);
  // Paths as git prints them to a person, with its quoting, but letters beyond ASCII as
  // they are rather than in octal escapes.
  if (auto status = run_git(folder, {"-c", "core.quotePath=false", "status", "--porcelain"}))
    st.files = parse_porcelain_status(status->out);
  if (auto trees = run_git(folder, {"worktree", "list", "--porcelain"}))
    st.worktrees = records::parse_worktree_list(trees->out);
  return st;
}

std::expected<std::string, std::string> git_file_diff_blocking(std::string_view folder, std::string_view file_path) {
  if (!fsio::is_dir(folder)) return std::unexpected(fmt::format("Workspace directory not found: {}", folder));
  std::string path(file_path);
  auto against_head = run_git(folder, {"diff", "HEAD", "--", path});
  if (!against_head) return std::unexpected(text::os_error(against_head.error()));
  if (!text::trim(against_head->out).empty()) return text::lossy_utf8(against_head->out);
  auto against_index = run_git(folder, {"diff", "--", path});
  if (!against_index) return std::unexpected(text::os_error(against_index.error()));
  return text::lossy_utf8(against_index->out);
}

}  // namespace frim::workspace
