#include <fmt/format.h>

#include "ssh/commands.hpp"
#include "ssh/exec.hpp"
#include "ssh/paths.hpp"
#include "ssh/remote_shell.hpp"
#include "ssh/text.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace frim::ssh {
namespace {

constexpr std::uint64_t kReadTimeoutMs = 30'000;
// A large file over a slow link takes longer than any fixed time; a read ends when its
// output stops coming.
constexpr Deadline kReadDeadline = Deadline::SinceOutput;
constexpr std::uint64_t kWriteTimeoutMs = 60'000;
constexpr std::size_t kReadLimit = 1'048'576;
constexpr std::size_t kWriteLimit = 4'194'304;
constexpr const char* kReadLabel = "Remote file read";
constexpr const char* kWriteLabel = "Remote file write";

std::optional<std::string_view> root_view(const std::optional<std::string>& root) {
  if (!root) return std::nullopt;
  return std::string_view(*root);
}

std::string read_command(const std::string& path) {
  std::string q = shq(path);
  return fmt::format("test -f {0} && test -r {0} && base64 < {0}", q);
}

// The remote `base64` wraps its lines; every white-space character goes before the
// strict decode.
std::expected<std::string, std::string> decode_file(const std::string& raw_stdout) {
  return base64::decode_strict(strip_all_ws(text::lossy_utf8(raw_stdout)));
}

}  // namespace

std::string write_command(const std::string& path, std::size_t size, const std::optional<std::string>& root,
                          const std::string& shown) {
  std::string p = shq(path);
  // The file written is the one the path names once its links are followed, so a link stays a
  // link and its file gets the text; missing parts are kept as named (mkdir makes them). What
  // the links lead to must still lie within the root, as the path itself does.
  // The x keeps the command substitution from dropping line feeds that end the name; then it
  // and readlink's own line feed go.
  auto resolved_into = [](char var, const std::string& quoted) {
    return fmt::format("{0}=$(readlink -m -- {1} && printf x) && {0}=${{{0}%x}} && {0}=${{{0}%?}} && ", var, quoted);
  };
  std::string resolve = resolved_into('F', p) + "[ -n \"$F\" ] && ";
  if (root && !is_blank(*root)) {
    const std::string r = normalize_remote(*root);
    if (r != "/")
      resolve += resolved_into('R', shq(r)) +
                 fmt::format("case \"$F\" in \"$R\"|\"$R\"/*) ;; *) printf '%s\\n' {} >&2; exit 1;; esac && ",
                             shq(escape_error(shown, r)));
  }
  // A folder at the target would swallow the temporary file (mv moves into it), and mv over a
  // device, FIFO or socket would put a plain file in its place: only a regular file, or
  // nothing, is replaced. An existing file's permission bits are carried over to the new one.
  // The temporary file is made beside the file itself, so the move is a rename within one
  // file system. When the connection ends early, sshd closes cat's input and cat ends as if
  // the content were complete: only the byte count tells, so a short file is never moved.
  return fmt::format(
      "{r}D=${{F%/*}} && D=${{D:-/}} && mkdir -p -- \"$D\" && "
      "if [ -d \"$F\" ]; then printf '%s: Is a directory\\n' {p} >&2; exit 1; fi && "
      "if [ -L \"$F\" ] || {{ [ -e \"$F\" ] && [ ! -f \"$F\" ]; }}; then "
      "printf '%s: Not a regular file\\n' {p} >&2; exit 1; fi && "
      "T=$(mktemp \"$D/.frim_tmp.XXXXXX\") && (cat > \"$T\" && if [ -z \"$(find \"$T\" -size {n}c)\" ]; then "
      "printf '%s: the content did not arrive whole (%s bytes sent)\\n' {p} {n} >&2; exit 1; fi && "
      "{{ [ ! -f \"$F\" ] || chmod --reference=\"$F\" \"$T\" 2>/dev/null || :; }} && mv -f -- \"$T\" \"$F\") || "
      "(rm -f -- \"$T\"; exit 1)",
      fmt::arg("r", resolve), fmt::arg("p", p), fmt::arg("n", size));
}

SshEditResult replace_text(const std::string& text, const std::string& old_str, const std::string& new_str,
                           bool replace_all) {
  SshEditResult r;
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(old_str, pos);
    if (hit == std::string::npos) break;
    ++r.replacements;
    if (replace_all || r.replacements == 1) {
      out.append(text, pos, hit - pos);
      out += new_str;
    } else {
      out.append(text, pos, hit + old_str.size() - pos);
    }
    pos = hit + old_str.size();
  }
  out.append(text, pos, std::string::npos);
  r.new_content = std::move(out);
  return r;
}

Reply<std::string> ssh_read_workspace_file(const SshTarget& target, const std::optional<std::string>& workspace_root,
                                           const std::string& path) {
  auto file = confine_remote(root_view(workspace_root), path);
  if (!file) return std::unexpected(file.error());
  auto outcome = run_script(target, RemoteScript::sh(read_command(*file)), std::nullopt, kReadTimeoutMs, kReadDeadline);
  if (!outcome) return std::unexpected(outcome.error());
  if (auto ok = require_ok(*outcome, kReadLabel); !ok) return std::unexpected(ok.error());
  auto bytes = decode_file(outcome->stdout);
  if (!bytes) return std::unexpected(fmt::format("Remote file is not valid base64 output: {}", bytes.error()));
  if (bytes->size() > kReadLimit) return std::unexpected(std::string("Remote file exceeds 1 MiB preview limit"));
  if (!text::is_valid_utf8(*bytes)) return std::unexpected(std::string("Remote file is not valid UTF-8 text"));
  return std::move(*bytes);
}

Reply<void> ssh_write_workspace_file(const SshTarget& target, const std::optional<std::string>& workspace_root,
                                     const std::string& path, const std::string& content) {
  if (content.size() > kWriteLimit) return std::unexpected(std::string("File content too large (max ~4 MiB)"));
  auto file = confine_remote(root_view(workspace_root), path);
  if (!file) return std::unexpected(file.error());
  auto outcome = run_script(target, RemoteScript::sh(write_command(*file, content.size(), workspace_root, path)),
                            content, kWriteTimeoutMs);
  if (!outcome) return std::unexpected(outcome.error());
  if (auto ok = require_ok(*outcome, kWriteLabel); !ok) return std::unexpected(ok.error());
  return {};
}

Reply<SshEditResult> ssh_edit_workspace_file(const SshTarget& target, const std::optional<std::string>& workspace_root,
                                             const std::string& path, const std::string& old_str,
                                             const std::string& new_str, bool replace_all) {
  if (old_str.empty()) return std::unexpected(std::string("old_str must not be empty"));
  auto file = confine_remote(root_view(workspace_root), path);
  if (!file) return std::unexpected(file.error());
  auto conn = connect(target);
  if (!conn) return std::unexpected(conn.error());
  auto fail = [&](std::string text) -> Reply<SshEditResult> {
    disconnect(std::move(*conn));
    return std::unexpected(std::move(text));
  };

  auto read = exec_script(**conn, RemoteScript::sh(read_command(*file)), std::nullopt, kReadTimeoutMs, kReadDeadline);
  if (!read) return fail(read.error());
  if (auto ok = require_ok(*read, kReadLabel); !ok) return fail(ok.error());
  // Output cut at the cap can still decode cleanly; writing that back would truncate
  // the file.
  if (read->stdout_at_cap)
    return fail(
        fmt::format("Remote file decode failed: the encoded file reached the {}-byte output limit", kOutputCap));
  auto bytes = decode_file(read->stdout);
  if (!bytes) return fail(fmt::format("Remote file decode failed: {}", bytes.error()));
  if (!text::is_valid_utf8(*bytes)) return fail("Remote file is not valid UTF-8 text");
  if (bytes->find(old_str) == std::string::npos) return fail(fmt::format("old_str not found in {}", path));

  SshEditResult result = replace_text(*bytes, old_str, new_str, replace_all);
  auto write =
      exec_script(**conn, RemoteScript::sh(write_command(*file, result.new_content.size(), workspace_root, path)),
                  result.new_content, kWriteTimeoutMs);
  disconnect(std::move(*conn));
  if (!write) return std::unexpected(write.error());
  if (auto ok = require_ok(*write, kWriteLabel); !ok) return std::unexpected(ok.error());
  return result;
}

}  // namespace frim::ssh
