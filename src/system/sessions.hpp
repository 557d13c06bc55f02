#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace frim::system {

inline constexpr const char* kSessionsFileName = "frim-sessions.json";

// `config_dir` is the per-user application configuration directory; empty when the shell
// could not determine it.
std::expected<std::filesystem::path, std::string> sessions_file(const std::filesystem::path& config_dir);

// The stored text exactly as saved, or none when nothing was saved yet. Anything but a
// regular file, or a file over 256 MiB, is refused unread.
std::expected<std::optional<std::string>, std::string> load_persisted_sessions(const std::filesystem::path& config_dir);

// Stores `data` unchanged. The text goes to a temporary file of this save's own that is
// flushed to disk and then renamed over the sessions file, so a reader (or a crash) sees
// either the old or the new text, never part of one. Saves take turns, also between
// processes (an advisory lock on "frim-sessions.json.lock" beside the file).
std::expected<void, std::string> save_persisted_sessions(const std::filesystem::path& config_dir,
                                                         std::string_view data);

// Moves a sessions file that cannot be loaded (over 256 MiB, not UTF-8, not a JSON list, or
// no regular file: a folder, a pipe, a link to a device; moved as it is, never opened) aside, under a new name beside
// it that no other file has ("frim-sessions.json.unreadable-" and the time, with a count when that is taken), so that
// saves can go on without writing over it. Answers the new path, or none when the file is gone or can be loaded after
// all. Holds the saves' lock while it looks and moves, so no save lands in between.
std::expected<std::optional<std::string>, std::string> set_aside_persisted_sessions(
    const std::filesystem::path& config_dir);

}  // namespace frim::system
