#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/connection.hpp"
#include "ssh/exec.hpp"
#include "ssh/target.hpp"

// sshd hands every command to the account's login shell, which may be fish or tcsh and
// whose start-up files may print before the command runs. So each remote command goes
// out as a script for POSIX sh, wrapped in a text every common login shell passes on
// unchanged, and the script first prints a marker made for this call: only what follows
// the marker is the command's own output.
namespace frim::ssh {

// 128 random bits in hex: nothing a start-up file or a file name holds can match it.
std::string random_token();

// An outcome with the login shell's own output dropped.
struct ScriptOutcome : ExecOutcome {
  // Standard output reached the cap before the cut, so the command's own output may be
  // incomplete however short it looks now.
  bool stdout_at_cap = false;
};

class RemoteScript {
 public:
  // `body` is POSIX sh text.
  static RemoteScript sh(std::string_view body);
  // The user's command: run by the login shell when that reads POSIX sh (a bash user
  // keeps bash), otherwise by sh.
  static RemoteScript user_command(std::string_view command);

  // What the exec request carries.
  const std::string& text() const { return text_; }
  // Drops everything before the marker on both streams. Without the marker on standard
  // output the script never ran: its standard output is empty, and an exit status 0
  // (which then came from somewhere else) becomes -1.
  ScriptOutcome own_output(ExecOutcome outcome) const;

 private:
  RemoteScript(std::string marker, std::string_view body);
  std::string marker_line_;
  std::string text_;
  // A NUL would be lost on the way (sh cannot hold one in a word), so the script would
  // run on a different path or command than asked: such a script is refused.
  bool holds_nul_ = false;
  friend std::expected<ScriptOutcome, std::string> exec_script(Connection&, const RemoteScript&,
                                                               std::optional<std::string>, std::uint64_t, Deadline);
  friend std::expected<ScriptOutcome, std::string> run_script(const SshTarget&, const RemoteScript&,
                                                              std::optional<std::string>, std::optional<std::uint64_t>,
                                                              Deadline);
};

// exec_raw and run_remote_command for a script.
std::expected<ScriptOutcome, std::string> exec_script(Connection& conn, const RemoteScript& script,
                                                      std::optional<std::string> input, std::uint64_t timeout_ms,
                                                      Deadline deadline = Deadline::Total);
std::expected<ScriptOutcome, std::string> run_script(const SshTarget& target, const RemoteScript& script,
                                                     std::optional<std::string> input,
                                                     std::optional<std::uint64_t> timeout_ms,
                                                     Deadline deadline = Deadline::Total);

}  // namespace frim::ssh
