#include <fmt/format.h>

#include <algorithm>

#include "ssh/commands.hpp"
#include "ssh/exec.hpp"
#include "ssh/paths.hpp"
#include "ssh/remote_shell.hpp"
#include "ssh/text.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace frim::ssh {
namespace {

constexpr std::uint64_t kGrepTimeoutMs = 60'000;
constexpr std::uint64_t kDefaultResults = 100;
constexpr std::uint64_t kMaxResults = 500;

}  // namespace

std::string grep_command(const std::string& pattern, const std::string& dir, std::uint64_t limit) {
  // Without its temporary file the search stops at once: an empty P would make the
  // later steps read and delete ".out" in the login folder.
  return fmt::format(
      "P=$(mktemp /tmp/frim_grep.XXXXXX) || exit 2; printf %s {} | base64 -d > \"$P\" && grep -rInFZ "
      "--exclude-dir=node_modules --exclude-dir=.git --exclude-dir=dist --exclude-dir=build --exclude-dir=.next "
      "--exclude-dir=target --exclude-dir=__pycache__ --exclude-dir=.venv --exclude-dir=venv --exclude-dir=vendor "
      "--exclude-dir=.turbo --exclude-dir=.cache --exclude-dir=coverage --exclude-dir=out -f \"$P\" -- {} > "
      "\"$P.out\"; RC=$?; head -n {} \"$P.out\"; rm -f \"$P\" \"$P.out\"; if [ \"$RC\" -gt 1 ]; then exit \"$RC\"; "
      "fi; exit 0",
      shq(base64::encode(pattern)), shq(dir), limit);
}

std::vector<SshGrepMatch> parse_grep_output(const std::string& dir, std::string_view output) {
  std::string_view bare = dir;
  while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
  std::string full = std::string(bare) + "/";
  std::vector<SshGrepMatch> matches;
  // Each hit is the file's name ended by NUL (a name may hold a line feed or a colon),
  // then "number:text" up to the line feed that ends the hit.
  while (!output.empty()) {
    std::size_t nul = output.find('\0');
    if (nul == std::string_view::npos) break;
    std::string_view file = output.substr(0, nul);
    std::size_t lf = output.find('\n', nul + 1);
    std::string_view rest =
        output.substr(nul + 1, lf == std::string_view::npos ? std::string_view::npos : lf - nul - 1);
    output.remove_prefix(lf == std::string_view::npos ? output.size() : lf + 1);
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    if (file.starts_with(full))
      file.remove_prefix(full.size());
    else if (file.starts_with(bare))
      file.remove_prefix(bare.size());
    unsigned long long n = 0;
    std::uint32_t number =
        text::parse_unsigned(rest.substr(0, colon), 0xFFFFFFFFull, n) ? static_cast<std::uint32_t>(n) : 0;
    matches.push_back(SshGrepMatch{text::lossy_utf8(file), number, text::lossy_utf8(rest.substr(colon + 1))});
  }
  return matches;
}

Reply<std::vector<SshGrepMatch>> ssh_grep_workspace(const SshTarget& target,
                                                    const std::optional<std::string>& workspace_root,
                                                    const std::string& cwd, const std::string& pattern,
                                                    std::optional<std::uint64_t> max_results) {
  std::optional<std::string_view> root;
  if (workspace_root) root = *workspace_root;
  auto dir = confine_remote(root, cwd);
  if (!dir) return std::unexpected(dir.error());
  std::uint64_t limit = max_results ? std::min(*max_results, kMaxResults) : kDefaultResults;
  auto outcome = run_script(target, RemoteScript::sh(grep_command(pattern, *dir, limit)), std::nullopt, kGrepTimeoutMs);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->exit_code != 0)
    return std::unexpected(fmt::format("Remote grep failed (exit {}): {}", outcome->exit_code,
                                       text::first_chars(text::trim(text::lossy_utf8(outcome->stderr)), 300)));
  return parse_grep_output(*dir, outcome->stdout);
}

}  // namespace frim::ssh
