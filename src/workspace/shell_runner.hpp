/*
 * Declares the blocking shell-command runner with its limits: a default timeout used when none is
 * given, a byte cap kept per output stream, and the notice added to stderr after a timeout.
 */
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/shell_command.hpp"
#include "util/json.hpp"

namespace frim::workspace {

// 120000 ms, that is two minutes.
inline constexpr std::uint64_t kDefaultShellTimeoutMs = 120'000;
// What is kept of each output stream; the rest is read and dropped.
inline constexpr std::size_t kMaxStreamBytes = 8'388'608;

using records::ShellCommandResult;
using records::to_json;

std::string timeout_notice(std::uint64_t timeout_ms);

std::expected<ShellCommandResult, std::string> run_shell_command_blocking(std::string_view folder,
                                                                          std::string_view command,
                                                                          std::optional<std::uint64_t> timeout_ms);

}  // namespace frim::workspace
