#include <fmt/format.h>

#include <algorithm>

#include "ssh/commands.hpp"
#include "ssh/exec.hpp"
#include "ssh/host_walk.hpp"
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

std::string grep_command(const std::string& pattern, const HostPath& dir, const std::string& full,
                         std::uint64_t limit) {
  // Only POSIX find and grep: find walks the folder it stands in (links are not followed,
  // folders that are never searched are pruned) and hands the files to a shell in batches.
  // A batch asks one grep how often each file matches; a file that does is searched again
  // alone and its hits printed as "NAME", NUL, "NUMBER:TEXT", since a name may hold a colon
  // or a line feed. Paths with a line feed, which the count's lines could not carry, come
  // in batches of their own that skip the count. A file holding a NUL byte is binary and
  // left out.
  static const std::string batch = R"SH(F=$1 L=$2 W=$3
shift 3
frim_one() {
  tr -d '\000' <"$1" | cmp -s - "$1" || return 0
  grep -n -F -f "$F" -- "$1" | {
    k=0
    while [ "$k" -lt "$L" ] && { IFS= read -r l || [ -n "$l" ]; }; do
      printf '%s\000%s\n' "$1" "$l"
      k=$((k + 1))
      l=
    done
  }
}
if [ "$W" = each ]; then
  for f; do frim_one "$f"; done
  exit 0
fi
c=$(grep -c -F -f "$F" -- /dev/null "$@")
bad=$?
printf '%s\n' "$c" | while IFS= read -r l; do
  case ${l##*:} in '' | 0 | *[!0-9]*) ;; *) frim_one "${l%:*}" ;; esac
done
[ "$bad" -le 1 ]
)SH";
  // Without its temporary file the search stops at once: an empty P would make the later
  // steps read and delete ".out" in the login folder.
  return walk_functions() + fmt::format(
                                R"SH(P=$(mktemp /tmp/frim_grep.XXXXXX) || exit 2
trap 'rm -f "$P" "$P.out"' EXIT
trap 'exit 2' HUP INT TERM PIPE
printf %s {pattern} | base64 -d >"$P" || exit 2
NL='
'
if ! {start} || ! frim_walk {folders}; then
  if [ -n "$frim_c" ] && [ -e "./$frim_c" ]; then why='Not a directory'; else why='No such file or directory'; fi
  if [ -n "$frim_c" ] && [ -d "./$frim_c" ]; then why='Permission denied'; fi
  printf 'grep: %s: %s\n' {full} "$why" >&2
  exit 2
fi
find . \( -type d \( -name node_modules -o -name .git -o -name dist -o -name build -o -name .next -o -name target -o -name __pycache__ -o -name .venv -o -name venv -o -name vendor -o -name .turbo -o -name .cache -o -name coverage -o -name out \) \) -prune -o -type f -path "*$NL*" -exec sh -c {batch} frim-grep "$P" {limit} each {{}} + -o -type f -exec sh -c {batch} frim-grep "$P" {limit} counted {{}} + >"$P.out"
RC=$?
head -n {limit} "$P.out"
[ "$RC" = 0 ] || exit 2
exit 0
)SH",
                                fmt::arg("pattern", shq(base64::encode(pattern))), fmt::arg("start", start_call(dir)),
                                fmt::arg("folders", shq(dir.folders.empty() ? dir.name : dir.folders + "/" + dir.name)),
                                fmt::arg("full", shq(full)), fmt::arg("batch", shq(batch)), fmt::arg("limit", limit));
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
  auto outcome =
      run_script(target, RemoteScript::sh(grep_command(pattern, host_path(workspace_root, *dir), *dir, limit)),
                 std::nullopt, kGrepTimeoutMs);
  if (!outcome) return std::unexpected(outcome.error());
  if (outcome->exit_code == kEscapeStatus && !outcome->timed_out && root && !is_blank(*root))
    return std::unexpected(escape_error(cwd, normalize_remote(*root)));
  if (outcome->exit_code != 0)
    return std::unexpected(fmt::format("Remote grep failed (exit {}): {}", outcome->exit_code,
                                       text::first_chars(text::trim(text::lossy_utf8(outcome->stderr)), 300)));
  // The names are found from the folder searched, as "./NAME".
  return parse_grep_output(".", outcome->stdout);
}

}  // namespace frim::ssh
