#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace frim::workspace {

inline constexpr std::uint64_t kDefaultShellTimeoutMs = 120'000;
// What is kept of each output stream; the rest is read and dropped.
inline constexpr std::size_t kMaxStreamBytes = 8'388'608;

// Also the reply of the remote command, which fills `cwd` with the remote host.
struct ShellCommandResult {
  std::string command;
  std::string cwd;
  std::optional<std::string> cwd_fallback_warning;
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t exit_code = -1;
  std::uint64_t duration_ms = 0;
};
Json to_json(const ShellCommandResult& r);

std::string timeout_notice(std::uint64_t timeout_ms);

std::expected<ShellCommandResult, std::string> run_shell_command_blocking(std::string_view folder,
                                                                          std::string_view command,
                                                                          std::optional<std::uint64_t> timeout_ms);

}  // namespace frim::workspace
