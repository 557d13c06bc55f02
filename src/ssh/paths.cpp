/*
 * Handles remote paths as text only. normalize_remote folds segments, and confine_remote joins a
 * path to the normalised root and refuses any result outside it. shq, parent_folder and join_entry
 * build shell words and entry paths, and no host is contacted.
 */
#include "ssh/paths.hpp"

#include <fmt/format.h>

#include <vector>

#include "ssh/text.hpp"

namespace frim::ssh {
namespace {

bool is_absolute(std::string_view p) { return !p.empty() && p.front() == '/'; }

std::string_view strip_trailing_slashes(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

// Example: "/a/./b/../c//" keeps a, then b, which ".." pops, then c, giving "/a/c". "../x" gives
// "x", since ".." with nothing kept is dropped.
std::string normalize_remote(std::string_view path) {
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string out = is_absolute(path) ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

std::string escape_error(std::string_view path, std::string_view root) {
  return fmt::format("Path '{}' escapes workspace root '{}'", path, root);
}

std::expected<std::string, std::string> confine_remote(std::optional<std::string_view> root, std::string_view path) {
  if (!root || is_blank(*root)) return normalize_remote(path);
  std::string r = normalize_remote(*root);
  if (!is_absolute(r)) {
    // An empty normalised root (".", "a/..") would otherwise make every absolute path
    // "inside" it and silently switch confinement off; a relative one can hold no
    // absolute path. Either way nothing is accepted.
    if (is_absolute(path)) return std::unexpected(escape_error(path, r));
    return std::unexpected(fmt::format("Remote path must be absolute: {}", path));
  }
  // A relative path is appended to the root, while an absolute one must land inside it on its own.
  // Example: root "/w" and "../etc" give "/w/../etc", which normalises to "/etc" and is refused.
  std::string candidate = is_absolute(path) ? std::string(path) : fmt::format("{}/{}", strip_trailing_slashes(r), path);
  std::string p = normalize_remote(candidate);
  // Comparing with the root plus "/" keeps "/work2" from passing as inside "/work". A normalised r
  // ends in "/" only when it is "/", which admits every absolute path.
  std::string prefix = r.back() == '/' ? r : r + "/";
  if (p != r && p.compare(0, prefix.size(), prefix) != 0) return std::unexpected(escape_error(path, r));
  return p;
}

std::string shq(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Each quote closes the word, adds an escaped quote and reopens, so it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string parent_folder(std::string_view path) {
  std::size_t slash = path.rfind('/');
  // Examples: "/a/b" gives "/a", while "/a" and "a" both give "/".
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string join_entry(std::string_view dir, std::string_view name) {
  // join_entry("/", "x") gives "/x", since stripping the slashes leaves "".
  return fmt::format("{}/{}", strip_trailing_slashes(dir), name);
}

}  // namespace frim::ssh
