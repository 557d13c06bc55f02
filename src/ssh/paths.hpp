#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Remote paths are folded lexically here, before any connection: a path whose text leaves
// the root is refused at once. What its links do is found on the host (host_walk.hpp).
namespace frim::ssh {

// Drops empty and "." segments, lets ".." remove the last kept segment (never climbing
// above the start); absolute stays absolute ("/" when nothing is kept).
std::string normalize_remote(std::string_view path);

// Keeps `path` inside `root`. No root, or a blank one, only normalises. A root that does
// not normalise to an absolute path cannot confine anything, so every path is refused.
std::expected<std::string, std::string> confine_remote(std::optional<std::string_view> root, std::string_view path);
// The error of a path that lies outside the (normalised) root.
std::string escape_error(std::string_view path, std::string_view root);

// POSIX single-quoting: the text as one shell word, whatever it holds.
std::string shq(std::string_view text);

// The text before the last "/"; "/" when there is none or it is the first character.
std::string parent_folder(std::string_view path);

// `dir` without its trailing slashes, a "/", then `name`.
std::string join_entry(std::string_view dir, std::string_view name);

}  // namespace frim::ssh
