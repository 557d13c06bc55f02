#include "ssh/remote_shell.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <random>

#include "ssh/paths.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace frim::ssh {
namespace {

// Room for what the login shell prints before the marker, so that it does not take
// from the command's own output.
constexpr std::size_t kRawCap = kOutputCap + 65'536;

// Prints the marker line on both streams. It is assembled by printf, so the script's
// text never holds the line itself.
std::string print_marker(const std::string& marker) {
  return fmt::format("printf '%s-%s\\n' frim {0}; printf '%s-%s\\n' frim {0} >&2\n", marker);
}

// The one form every common login shell runs as the same command: in single quotes
// only letters, digits and "$();|&=+/ ", never a quote, a backslash or "!" (fish reads
// backslashes in single quotes, csh expands "!" there). sh decodes the script; with IFS
// empty and globbing off the unquoted expansion reaches eval as one word, unchanged.
// Without base64 the assignment fails and nothing runs.
std::string login_shell_form(std::string_view script) {
  return fmt::format("exec sh -c 'IFS=;set -f;s=$(echo {}|base64 -d)&&eval $s'", base64::encode(script));
}

}  // namespace

std::string random_token() {
  std::random_device rd;
  std::string hex;
  for (int i = 0; i < 4; ++i) hex += fmt::format("{:08x}", static_cast<std::uint32_t>(rd()));
  return hex;
}

RemoteScript::RemoteScript(std::string marker, std::string_view body)
    : marker_line_(fmt::format("frim-{}\n", marker)), text_(login_shell_form(body)), holds_nul_(text::has_nul(body)) {}

RemoteScript RemoteScript::sh(std::string_view body) {
  std::string marker = random_token();
  return RemoteScript(marker, fmt::format("unset IFS;set +f\n{}{}", print_marker(marker), body));
}

RemoteScript RemoteScript::user_command(std::string_view command) {
  std::string marker = random_token();
  // The shell that runs the command prints the marker, so that a zsh reading its
  // .zshenv once more does so before it.
  std::string inner = print_marker(marker) + std::string(command);
  return RemoteScript(marker, fmt::format("unset IFS;set +f\nc={}\n"
                                          "case ${{SHELL##*/}} in bash|zsh|ksh|ksh93|mksh|dash|ash|sh|yash|posh) "
                                          "exec \"$SHELL\" -c \"$c\";; esac\nexec sh -c \"$c\"\n",
                                          shq(inner)));
}

ScriptOutcome RemoteScript::own_output(ExecOutcome outcome) const {
  ScriptOutcome r;
  r.stdout_at_cap = outcome.stdout.size() >= kRawCap;
  static_cast<ExecOutcome&>(r) = std::move(outcome);
  auto cut = [&](std::string& buf) {
    std::size_t at = buf.find(marker_line_);
    if (at == std::string::npos) return false;
    buf.erase(0, at + marker_line_.size());
    return true;
  };
  if (!cut(r.stdout)) {
    r.stdout.clear();
    if (!r.timed_out && r.exit_code == 0) r.exit_code = -1;
  }
  // Standard error without the marker is kept whole: it says why the script did not start.
  cut(r.stderr);
  // The command's own output has the usual cap, whatever came before it.
  if (r.stdout.size() >= kOutputCap) r.stdout_at_cap = true;
  if (r.stdout.size() > kOutputCap) r.stdout.resize(kOutputCap);
  if (r.stderr.size() > kOutputCap) r.stderr.resize(kOutputCap);
  return r;
}

std::expected<ScriptOutcome, std::string> exec_script(Connection& conn, const RemoteScript& script,
                                                      std::optional<std::string> input, std::uint64_t timeout_ms,
                                                      Deadline deadline) {
  if (script.holds_nul_) return std::unexpected(text::os_error(EINVAL));
  auto outcome = exec_raw(conn, script.text(), std::move(input), timeout_ms, deadline, kRawCap);
  if (!outcome) return std::unexpected(outcome.error());
  return script.own_output(std::move(*outcome));
}

std::expected<ScriptOutcome, std::string> run_script(const SshTarget& target, const RemoteScript& script,
                                                     std::optional<std::string> input,
                                                     std::optional<std::uint64_t> timeout_ms, Deadline deadline) {
  if (script.holds_nul_) return std::unexpected(text::os_error(EINVAL));
  auto outcome = run_remote_command(target, script.text(), std::move(input), timeout_ms, deadline, kRawCap);
  if (!outcome) return std::unexpected(outcome.error());
  return script.own_output(std::move(*outcome));
}

}  // namespace frim::ssh
