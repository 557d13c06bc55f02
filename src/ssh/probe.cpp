/*
 * Checks that a target accepts a connection and runs a script. The probe prints a fixed token, the
 * user name, the host name and the system description, one per line, and these lines fill the
 * result.
 */
#include <fmt/format.h>

#include "ssh/commands.hpp"
#include "ssh/exec.hpp"
#include "ssh/remote_shell.hpp"
#include "ssh/text.hpp"
#include "util/text.hpp"

namespace frim::ssh {
namespace {
constexpr const char* kProbeCommand = "echo frim-ok && id -un && hostname && uname -srmo";
constexpr std::uint64_t kProbeTimeoutMs = 15'000;
}  // namespace

Reply<SshProbeResult> ssh_probe_connection(const SshTarget& target) {
  auto conn = connect(target);
  if (!conn) return std::unexpected(conn.error());
  auto outcome = exec_script(**conn, RemoteScript::sh(kProbeCommand), std::nullopt, kProbeTimeoutMs);
  // A failed start drops the connection without the disconnect message.
  if (!outcome) return std::unexpected(outcome.error());
  disconnect(std::move(*conn));

  SshProbeResult r;
  // A non-zero exit is reported inside the result with up to 300 characters of standard error, not
  // as an error reply.
  if (outcome->exit_code != 0) {
    r.ok = false;
    r.message = text::first_chars(text::trim(text::lossy_utf8(outcome->stderr)), 300);
    return r;
  }
  std::string out = text::lossy_utf8(outcome->stdout);
  auto lines = split_lines(out);
  auto line = [&](std::size_t i) -> std::optional<std::string> {
    if (i >= lines.size()) return std::nullopt;
    return std::string(text::trim(lines[i]));
  };
  r.ok = true;
  r.remote_user = line(1);
  r.remote_host = line(2);
  std::optional<std::string> system = line(3);
  r.auth_method = target.auth_type;
  // Missing parts fall back: the user and system to empty text, the host to the target's host.
  r.message = fmt::format("Connected as {}@{} \u2014 {}", r.remote_user.value_or(""),
                          r.remote_host.value_or(target.host), system.value_or(""));
  return r;
}

}  // namespace frim::ssh
