#include "records/git_status.hpp"

#include <optional>

#include "util/text.hpp"

namespace frim::records {

std::vector<GitFileStatus> parse_porcelain_status(std::string_view out) {
  std::vector<GitFileStatus> files;
  auto next = [&]() -> std::optional<std::string_view> {
    if (out.empty()) return std::nullopt;
    std::size_t nul = out.find('\0');
    std::string_view field = out.substr(0, nul);
    out.remove_prefix(nul == std::string_view::npos ? out.size() : nul + 1);
    return field;
  };
  while (auto entry = next()) {
    // A rename or a copy is followed by the path it came from.
    std::optional<std::string_view> from;
    if (entry->size() >= 2 && ((*entry)[0] == 'R' || (*entry)[0] == 'C' || (*entry)[1] == 'R' || (*entry)[1] == 'C'))
      from = next();
    if (entry->size() <= 3) continue;
    // The path is a name as it is, blanks at either end included; only the columns are
    // trimmed. Cut on bytes; a cut inside a character becomes U+FFFD, never bad UTF-8.
    std::string path = text::lossy_utf8(entry->substr(3));
    if (from) path = text::lossy_utf8(*from) + " -> " + path;
    files.push_back({std::string(text::trim(text::lossy_utf8(entry->substr(0, 2)))), std::move(path)});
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
