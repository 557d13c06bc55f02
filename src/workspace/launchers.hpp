#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace frim::workspace {

// The folder `show_in_folder` opens for a path that is not a directory: the text without
// its last component, "/" for a file at the top, "." for a bare file name.
std::string parent_folder_text(std::string_view path);

// An argument that cannot be taken for an option: "-x" becomes "./-x".
std::string as_operand(std::string_view path);

std::expected<void, std::string> open_in_vscode(std::string_view path);
std::expected<void, std::string> show_in_folder(std::string_view path);

}  // namespace frim::workspace
