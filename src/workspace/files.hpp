/*
 * Declares the workspace's file operations: listing a directory as FsEntry records, and reading,
 * writing and editing one file. Each of these returns either its result or an error text. Listings
 * and edit results convert to JSON for replies. An edit result carries the path, the number of
 * replacements made and the file's new content, so a reply can show the edited text without
 * reading the file again.
 */
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace frim::workspace {

// 1,048,576 bytes, which is 2^20 (1 MiB).
inline constexpr std::uint64_t kReadLimit = 1'048'576;

struct FsEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::string extension;
};
Json to_json(const FsEntry& e);

struct EditFileResult {
  std::string path;
  std::uint64_t replacements = 0;
  std::string new_content;
};
Json to_json(const EditFileResult& r);
Json to_json(EditFileResult&& r);  // the new content moves into the reply

// The part of a file name after its last dot; empty for "Makefile", ".gitignore", "a.".
std::string file_extension(std::string_view name);

std::expected<std::vector<FsEntry>, std::string> list_directory_blocking(std::string_view path);
// Only the read takes the workspace root as optional; write and edit always require one, given
// first.
std::expected<std::string, std::string> read_workspace_file_blocking(std::string_view path,
                                                                     const std::optional<std::string>& workspace_root);
std::expected<void, std::string> write_workspace_file_blocking(std::string_view workspace_root, std::string_view path,
                                                               std::string_view content);
std::expected<EditFileResult, std::string> edit_workspace_file_blocking(std::string_view workspace_root,
                                                                        std::string_view path, std::string_view old_str,
                                                                        std::string_view new_str, bool replace_all);

}  // namespace frim::workspace
