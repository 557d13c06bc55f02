#include "workspace/confine.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <vector>

#include "util/fsio.hpp"
#include "util/text.hpp"

namespace frim::workspace {
namespace {

// The kernel gives up on link chains this long (ELOOP); so do we.
constexpr int kMaxLinkDepth = 40;

// Path components the way the resolver treats them: empty and "." parts vanish, ".."
// stays. Whether the path is absolute is reported separately.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

std::string join_absolute(const std::vector<std::string_view>& parts) {
  std::string out;
  for (auto part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

using Resolved = std::expected<std::string, std::string>;

// Everything after the root check. `shown` is the request as the caller sent it, used in
// every message; `requested` may be a link target met on the way.
Resolved resolve_inside(const std::string& canon_root, std::string_view shown, std::string_view requested, int depth) {
  std::string candidate = !requested.empty() && requested.front() == '/'
                              ? std::string(requested)
                              : canon_root + (canon_root.ends_with('/') ? "" : "/") + std::string(requested);
  struct stat st;
  if (fsio::stat_path(candidate, st) == 0) {
    auto canon = fsio::real_path(candidate);
    if (!canon)
      return std::unexpected(fmt::format("Failed to resolve target path {}: {}", shown, text::os_error(canon.error())));
    if (path_is_inside(*canon, canon_root)) return *canon;
    return std::unexpected(escape_error(shown, canon_root));
  }

  // Missing: walk up to the nearest existing ancestor, collecting the missing names.
  std::vector<std::string_view> parts = components(candidate);
  std::vector<std::string_view> names;
  std::string base;
  for (;;) {
    if (parts.empty() || parts.back() == "..")
      return std::unexpected(fmt::format("Security error: cannot resolve ancestor for path '{}'", shown));
    names.push_back(parts.back());
    parts.pop_back();
    std::string current = join_absolute(parts);
    if (fsio::stat_path(current, st) == 0) {
      auto canon = fsio::real_path(current);
      if (!canon)
        return std::unexpected(
            fmt::format("Failed to resolve ancestor for {}: {}", shown, text::os_error(canon.error())));
      base = std::move(*canon);
      break;
    }
  }
  std::string rebuilt = base;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!rebuilt.ends_with('/')) rebuilt += '/';
    rebuilt += *it;
  }
  rebuilt = normalize_lexical(rebuilt).native();
  if (!path_is_inside(rebuilt, canon_root)) return std::unexpected(escape_error(shown, canon_root));

  // The first missing name can still be a symbolic link whose target is missing (or a
  // loop). Opening it for writing would follow it, so it must point inside as well.
  std::string first = base + (base.ends_with('/') ? "" : "/") + std::string(names.back());
  if (fsio::lstat_path(first, st) == 0 && S_ISLNK(st.st_mode)) {
    if (depth >= kMaxLinkDepth) return std::unexpected(escape_error(shown, canon_root));
    auto target = fsio::read_link(first);
    if (!target) return std::unexpected(escape_error(shown, canon_root));
    std::string through = target->starts_with('/') ? *target : base + "/" + *target;
    for (auto it = names.rbegin() + 1; it != names.rend(); ++it) {
      through += '/';
      through += *it;
    }
    auto via = resolve_inside(canon_root, shown, through, depth + 1);
    if (!via) return std::unexpected(escape_error(shown, canon_root));
  }
  return rebuilt;
}

}  // namespace

std::string escape_error(std::string_view requested, std::string_view canon_root) {
  return fmt::format("Security error: path '{}' escapes workspace root '{}'", requested, canon_root);
}

bool path_is_inside(std::string_view path, std::string_view root) {
  if (root == "/") return path.starts_with('/');
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

std::filesystem::path normalize_lexical(const std::filesystem::path& path) {
  const std::string& p = path.native();
  std::vector<std::string_view> out;
  bool absolute = p.starts_with('/');
  for (auto part : components(p)) {
    if (part == "..") {
      if (!out.empty()) out.pop_back();
    } else {
      out.push_back(part);
    }
  }
  std::string s = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) s += '/';
    s += out[i];
  }
  return std::filesystem::path(std::move(s));
}

std::string ConfinedPath::relative() const {
  if (resolved.size() <= root.size()) return ".";
  return resolved.substr(root == "/" ? 1 : root.size() + 1);
}

std::expected<ConfinedPath, std::string> confine_beneath_workspace(std::string_view root, std::string_view requested) {
  if (text::trim(root).empty() || !fsio::is_dir(root))
    return std::unexpected(fmt::format("Invalid workspace root directory: {}", root));
  auto canon_root = fsio::real_path(root);
  if (!canon_root)
    return std::unexpected(
        fmt::format("Failed to resolve workspace root {}: {}", root, text::os_error(canon_root.error())));
  auto r = resolve_inside(*canon_root, requested, requested, 0);
  if (!r) return std::unexpected(std::move(r.error()));
  return ConfinedPath{std::move(*canon_root), std::move(*r)};
}

std::expected<std::filesystem::path, std::string> confine_path_to_workspace(std::string_view root,
                                                                            std::string_view requested) {
  auto c = confine_beneath_workspace(root, requested);
  if (!c) return std::unexpected(std::move(c.error()));
  return std::filesystem::path(std::move(c->resolved));
}

}  // namespace frim::workspace
