#include <fmt/format.h>

#include "ssh/commands.hpp"
#include "ssh/exec.hpp"
#include "ssh/remote_shell.hpp"
#include "ssh/text.hpp"
#include "util/text.hpp"

namespace frim::ssh {

Reply<ShellCommandResult> ssh_exec_command(const SshTarget& target, const std::string& command,
                                           std::optional<std::uint64_t> timeout_ms) {
  const auto start = Clock::now();
  // An empty input gives the command an end-of-file on its standard input, as the
  // local runner's /dev/null does; a command that reads input then cannot hang.
  auto outcome = run_script(target, RemoteScript::user_command(command), std::string(), timeout_ms);
  if (!outcome) return std::unexpected(outcome.error());

  ShellCommandResult r;
  r.command = command;
  r.cwd = target.host;
  r.stdout_text = text::lossy_utf8(outcome->stdout);
  r.stderr_text = text::lossy_utf8(outcome->stderr);
  if (outcome->timed_out) {
    if (!r.stderr_text.empty()) r.stderr_text += '\n';
    r.stderr_text += fmt::format("[frim] Remote command timed out after {}ms and was terminated.",
                                 timeout_ms.value_or(kDefaultTimeoutMs));
  }
  r.exit_code = outcome->exit_code;
  r.duration_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return r;
}

}  // namespace frim::ssh
