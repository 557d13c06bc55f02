#include "records/git_status.hpp"

#include "util/text.hpp"

namespace frim::records {

std::vector<GitFileStatus> parse_porcelain_status(std::string_view out) {
  std::vector<GitFileStatus> files;
  // git quotes every name that holds a control character, so an entry never spans lines.
  while (!out.empty()) {
    std::size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
    if (line.size() <= 3) continue;
    // The path is kept as git printed it, quotes and " -> " included: the page reads it by
    // git's rules, and a name git left bare keeps its blanks. Cut on bytes; a cut inside a
    // character becomes U+FFFD, never bad UTF-8.
    files.push_back({std::string(text::trim(text::lossy_utf8(line.substr(0, 2)))), text::lossy_utf8(line.substr(3))});
  }
  return files;
}

std::vector<std::string> parse_worktree_list(std::string_view out) {
  std::vector<std::string> trees;
  // Lines split at line feeds; a carriage return before a line feed goes with it.
  while (!out.empty()) {
    std::size_t nl = out.find('\n');
    std::string_view line = out.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("worktree ")) trees.emplace_back(text::trim(text::lossy_utf8(line.substr(9))));
    if (nl == std::string_view::npos) break;
    out.remove_prefix(nl + 1);
  }
  return trees;
}

}  // namespace frim::records
