#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace frim::workspace {

// Purely textual: "." dropped, ".." removes the last component appended so far (nothing
// at the root or at the start), repeated separators collapsed. Never touches the disk.
std::filesystem::path normalize_lexical(const std::filesystem::path& path);

// Resolves `requested` (absolute, or relative to the root) to a path inside the canonical
// workspace root, or answers the user-facing refusal. Paths that do not exist yet are
// resolved from their nearest existing ancestor. A dangling symbolic link is checked
// against where it points, so that writing through it cannot leave the workspace.
std::expected<std::filesystem::path, std::string> confine_path_to_workspace(std::string_view root,
                                                                            std::string_view requested);

// A confined path together with the canonical root it lies in, for callers that open it
// from a descriptor of the root rather than by name.
struct ConfinedPath {
  std::string root;      // canonical
  std::string resolved;  // inside `root`
  // `resolved` below the root, without a leading "/"; "." for the root itself.
  std::string relative() const;
};
std::expected<ConfinedPath, std::string> confine_beneath_workspace(std::string_view root, std::string_view requested);

// "Security error: path '{requested}' escapes workspace root '{canon_root}'".
std::string escape_error(std::string_view requested, std::string_view canon_root);

// Component-wise: "/ws" contains "/ws" and "/ws/a" but not "/wsx". Both canonical.
bool path_is_inside(std::string_view path, std::string_view root);

}  // namespace frim::workspace
