#include <fmt/format.h>

#include "ssh/commands.hpp"
#include "ssh/exec.hpp"
#include "ssh/paths.hpp"
#include "ssh/text.hpp"
#include "util/text.hpp"

namespace frim::ssh {

std::vector<GitFileStatus> parse_status_listing(std::string_view output) {
  std::vector<GitFileStatus> files;
  for (std::string_view line : split_lines(output)) {
    if (line.size() < 4) continue;
    // Byte cuts: porcelain lines start with three ASCII bytes. A line where a cut would
    // split a character is not git's and is skipped.
    auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80; };
    if (continuation(2) || continuation(3)) continue;
    files.push_back(GitFileStatus{std::string(text::trim(line.substr(0, 2))), std::string(text::trim(line.substr(3)))});
  }
  return files;
}

std::vector<std::string> parse_worktree_listing(std::string_view output) {
  std::vector<std::string> trees;
  for (std::string_view line : split_lines(output)) {
    if (line.starts_with("worktree ")) trees.emplace_back(text::trim(line.substr(9)));
  }
  return trees;
}

Reply<GitWorkspaceStatus> ssh_git_status(const SshTarget& target, const std::string& path) {
  const std::string folder = normalize_remote(path);
  auto conn = connect(target);
  if (!conn) return std::unexpected(conn.error());
  const std::string q = shq(folder);

  GitWorkspaceStatus status;
  // An exec_raw error drops the connection without the disconnect message.
  auto head = exec_raw(**conn, fmt::format("git -C {} rev-parse --abbrev-ref HEAD", q), std::nullopt, 15'000);
  if (!head) return std::unexpected(head.error());
  if (head->exit_code != 0) {
    disconnect(std::move(*conn));
    return status;
  }
  status.is_repo = true;
  status.branch = std::string(text::trim(text::lossy_utf8(head->stdout)));

  auto changes = exec_raw(**conn, fmt::format("git -C {} status --porcelain", q), std::nullopt, 20'000);
  if (!changes) return std::unexpected(changes.error());
  if (changes->exit_code == 0) status.files = parse_status_listing(text::lossy_utf8(changes->stdout));

  auto trees = exec_raw(**conn, fmt::format("git -C {} worktree list --porcelain", q), std::nullopt, 15'000);
  if (!trees) return std::unexpected(trees.error());
  if (trees->exit_code == 0) status.worktrees = parse_worktree_listing(text::lossy_utf8(trees->stdout));
  disconnect(std::move(*conn));
  return status;
}

}  // namespace frim::ssh
