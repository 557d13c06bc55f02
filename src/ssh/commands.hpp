#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "records/git_status.hpp"
#include "records/shell_command.hpp"
#include "ssh/host_walk.hpp"
#include "ssh/target.hpp"
#include "util/json.hpp"

// The nine remote workspace commands. Each opens a connection of its own, runs its
// remote commands one after another and closes it; nothing is shared between calls.
namespace frim::ssh {

template <class T>
using Reply = std::expected<T, std::string>;

struct SshProbeResult {
  bool ok = false;
  std::optional<std::string> remote_user;
  std::optional<std::string> remote_host;
  std::optional<std::string> auth_method;
  std::string message;
};

// The records the local tools answer with too.
using records::GitFileStatus;
using records::GitWorkspaceStatus;
using records::ShellCommandResult;
using records::to_json;

struct SshFsEntry {
  std::string name;
  std::string path;
  std::string kind;
  std::uint64_t size_bytes = 0;
  std::string modified_at;
};

struct SshEditResult {
  std::string new_content;
  std::uint64_t replacements = 0;
};

struct SshGrepMatch {
  std::string file;
  std::uint32_t line = 0;
  std::string text;
};

Json to_json(const SshProbeResult& r);
Json to_json(const SshFsEntry& e);
Json to_json(const SshEditResult& r);
Json to_json(const SshGrepMatch& m);

Reply<SshProbeResult> ssh_probe_connection(const SshTarget& target);
Reply<ShellCommandResult> ssh_exec_command(const SshTarget& target, const std::string& command,
                                           std::optional<std::uint64_t> timeout_ms);
Reply<std::vector<SshFsEntry>> ssh_list_directory(const SshTarget& target,
                                                  const std::optional<std::string>& workspace_root,
                                                  const std::string& path);
Reply<std::string> ssh_read_workspace_file(const SshTarget& target, const std::optional<std::string>& workspace_root,
                                           const std::string& path);
Reply<void> ssh_write_workspace_file(const SshTarget& target, const std::optional<std::string>& workspace_root,
                                     const std::string& path, const std::string& content);
Reply<SshEditResult> ssh_edit_workspace_file(const SshTarget& target, const std::optional<std::string>& workspace_root,
                                             const std::string& path, const std::string& old_str,
                                             const std::string& new_str, bool replace_all);
Reply<std::vector<SshGrepMatch>> ssh_grep_workspace(const SshTarget& target,
                                                    const std::optional<std::string>& workspace_root,
                                                    const std::string& cwd, const std::string& pattern,
                                                    std::optional<std::uint64_t> max_results);
Reply<GitWorkspaceStatus> ssh_git_status(const SshTarget& target, const std::string& path);
Reply<std::string> ssh_git_file_diff(const SshTarget& target, const std::string& path, const std::string& rel_path);

// Pieces of the commands that are pure text work, exposed for their tests.
std::vector<SshFsEntry> parse_find_listing(const std::string& dir, std::string_view output);
std::vector<SshFsEntry> parse_ls_listing(const std::string& dir, std::string_view output);
void sort_listing(std::vector<SshFsEntry>& entries);
std::vector<SshGrepMatch> parse_grep_output(const std::string& dir, std::string_view output);
// The remote git status's one command, its parts ended by lines of `separator`, and
// the reply read from its output.
std::string git_status_command(const std::string& folder, const std::string& separator);
GitWorkspaceStatus parse_git_status_output(std::string_view output, const std::string& separator);
// `dir` is the folder searched, `full` the same as confined (for messages).
std::string grep_command(const std::string& pattern, const HostPath& dir, const std::string& full, std::uint64_t limit);
// `size` is the content's length in bytes, which the remote side checks before the file is
// touched; `full` is the path as confined (for messages), `shown` as the caller sent it, and
// `token` names the temporary file.
std::string write_command(const HostPath& path, std::size_t size, const std::string& full, const std::string& shown,
                          const std::string& token);
// Counts non-overlapping occurrences and replaces the first or all of them.
SshEditResult replace_text(const std::string& text, const std::string& old_str, const std::string& new_str,
                           bool replace_all);

}  // namespace frim::ssh
