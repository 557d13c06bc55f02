#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/connection.hpp"
#include "ssh/target.hpp"

namespace frim::ssh {

// What one remote command produced. `exit_code` is -1 after a time-out, an exit signal
// or a missing exit status.
struct ExecOutcome {
  std::string stdout;
  std::string stderr;
  std::int32_t exit_code = -1;
  bool timed_out = false;
};

// Each output stream keeps at most this many bytes; the rest is read and dropped.
inline constexpr std::size_t kOutputCap = 8'388'608;
inline constexpr std::uint64_t kDefaultTimeoutMs = 60'000;

// Where a command's time-out counts from.
enum class Deadline {
  // The moment its input has been sent: the whole wait is bounded.
  Total,
  // The last output kept (below the cap): a command whose output is still arriving, say
  // over a slow link, is not cut, while one silent for the time-out is.
  SinceOutput,
};

// Runs `command` on one exec channel of `conn`. With `input` the bytes are written and
// EOF sent; without it the command's standard input stays open. The deadline is taken
// after the input and saturates instead of overflowing. A connection that ends before
// the command has reported its end is an error ("SSH connection lost: ..."), not an
// outcome. Each stream keeps at most `output_cap` bytes.
std::expected<ExecOutcome, std::string> exec_raw(Connection& conn, std::string_view command,
                                                 std::optional<std::string> input, std::uint64_t timeout_ms,
                                                 Deadline deadline = Deadline::Total,
                                                 std::size_t output_cap = kOutputCap);

// connect, exec_raw, disconnect. No time-out means 60,000 ms.
std::expected<ExecOutcome, std::string> run_remote_command(const SshTarget& target, std::string_view command,
                                                           std::optional<std::string> input,
                                                           std::optional<std::uint64_t> timeout_ms,
                                                           Deadline deadline = Deadline::Total,
                                                           std::size_t output_cap = kOutputCap);

// "{label} timed out" or "{label} failed (exit {code}): {detail}" unless the outcome is
// a clean exit 0.
std::expected<void, std::string> require_ok(const ExecOutcome& outcome, std::string_view label);

}  // namespace frim::ssh
