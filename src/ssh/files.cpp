#include <fmt/format.h>

#include "ssh/commands.hpp"
#include "ssh/exec.hpp"
#include "ssh/host_walk.hpp"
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

// The file is opened after its path was walked on the host, and the open file is checked
// against its name (through /dev/fd, where the host has it) before a byte is read: a link
// swapped in between the two cannot lead the read elsewhere. Any failure ends quietly
// with status 1, as a missing file does.
std::string read_command(const HostPath& p) {
  return walk_functions() + fmt::format(
                                "{} || exit 1\nfrim_walk {} || exit 1\nfrim_follow {} || exit 1\n"
                                "[ -f \"./$frim_n\" ] && [ -r \"./$frim_n\" ] || exit 1\n"
                                "{{ if [ -e /dev/fd/3 ] && {{ [ -L \"./$frim_n\" ] || ! [ /dev/fd/3 -ef \"./$frim_n\" "
                                "]; }}; then exit 1; fi\n"
                                "base64 <&3; }} 3<\"./$frim_n\" || exit 1\n",
                                start_call(p), shq(p.folders), shq(p.name));
}

// The error of a script that found its path leading out of the root on the host, or that
// refused with an answer of its own.
std::optional<std::string> escaped(const ExecOutcome& o, const std::optional<std::string>& root,
                                   std::string_view shown) {
  if (o.timed_out) return std::nullopt;
  if (o.exit_code == kRefusalStatus) return std::string(text::trim(text::lossy_utf8(o.stderr)));
  if (o.exit_code != kEscapeStatus || !root || is_blank(*root)) return std::nullopt;
  return escape_error(shown, normalize_remote(*root));
}

std::string write_script(const std::optional<std::string>& root, const std::string& file, const std::string& shown,
                         std::size_t size) {
  return write_command(host_path(root, file), size, file, shown, random_token().substr(0, 16));
}

// The remote `base64` wraps its lines; every white-space character goes before the
// strict decode.
std::expected<std::string, std::string> decode_file(const std::string& raw_stdout) {
  return base64::decode_strict(strip_all_ws(text::lossy_utf8(raw_stdout)));
}

}  // namespace

std::string write_command(const HostPath& p, std::size_t size, const std::string& full, const std::string& shown,
                          const std::string& token) {
  // The folder is entered once and held: the temporary file is made, filled and moved by
  // names relative to it, so a folder on the way swapped for a link meanwhile changes
  // nothing. The temporary file is made by the shell with noclobber (never through a link
  // planted at its name) and so with the mode a new file gets here (0666 less the umask).
  //
  // An existing file keeps its owner, group, mode (set-id bits too) and ACL: they go onto
  // the temporary file, in that order (a change of owner clears the set-id bits), before a
  // byte of content does. Where that cannot be done (another user's file, an ACL without
  // the tools to copy it) the file is written in place instead, from the temporary file
  // once it holds all the content: what arrived is checked before the file is touched.
  // Only a regular file, or nothing, is replaced. When the connection ends early, sshd
  // closes cat's input and cat ends as if the content were complete: only the byte count
  // tells, so a short file is never moved or copied.
  return walk_functions() +
         fmt::format(
             R"SH(M={full}
H={shared}
n={n}
T=.frim_tmp.{token}
frim_fields() {{ frim_f1=$1 frim_f2=$2 frim_f3=$3 frim_f4=$4; }}
frim_octal() {{
  frim_v=0
  case $1 in ?r*) frim_v=$((frim_v + 256)) ;; esac
  case $1 in ??w*) frim_v=$((frim_v + 128)) ;; esac
  case $1 in ???x*) frim_v=$((frim_v + 64)) ;; ???s*) frim_v=$((frim_v + 2112)) ;; ???S*) frim_v=$((frim_v + 2048)) ;; esac
  case $1 in ????r*) frim_v=$((frim_v + 32)) ;; esac
  case $1 in ?????w*) frim_v=$((frim_v + 16)) ;; esac
  case $1 in ??????x*) frim_v=$((frim_v + 8)) ;; ??????s*) frim_v=$((frim_v + 1032)) ;; ??????S*) frim_v=$((frim_v + 1024)) ;; esac
  case $1 in ???????r*) frim_v=$((frim_v + 4)) ;; esac
  case $1 in ????????w*) frim_v=$((frim_v + 2)) ;; esac
  case $1 in ?????????x*) frim_v=$((frim_v + 1)) ;; ?????????t*) frim_v=$((frim_v + 513)) ;; ?????????T*) frim_v=$((frim_v + 512)) ;; esac
  printf %o "$frim_v"
}}
frim_acl() {{
  if command -v getfacl >/dev/null 2>&1 && command -v setfacl >/dev/null 2>&1; then
    frim_a=$(getfacl -c "./$1" 2>/dev/null) || return 1
    printf '%s\n' "$frim_a" | grep -v -e '^user::' -e '^group::' -e '^other::' -e '^#' -e '^$' | grep -q . || return 0
    printf '%s\n' "$frim_a" | setfacl --set-file=- "./$2" 2>/dev/null
    return
  fi
  case $3 in ??????????+*) return 1 ;; esac
  return 0
}}
frim_whole() {{
  [ "$(wc -c <"$1")" -eq "$n" ] && return 0
  printf '%s: the content did not arrive whole (%s bytes sent)\n' "$M" "$n" >&2
  exit 1
}}
if ! {start}; then
  mkdir -p -- {startq} || exit 1
  {start} || cd -P {startq} || exit 1
fi
frim_walk {folders} mk || {{ mkdir "./$frim_c/."; exit 1; }}
frim_follow {name}
case $? in
  0) ;;
  2) printf '%s: Too many levels of symbolic links\n' "$M" >&2; exit 1 ;;
  3) printf '%s: the target of a link could not be read\n' "$M" >&2; exit 1 ;;
  *) printf '%s: No such file or directory\n' "$M" >&2; exit 1 ;;
esac
N=$frim_n
if [ -d "./$N" ]; then printf '%s: Is a directory\n' "$M" >&2; exit 1; fi
if [ -L "./$N" ] || {{ [ -e "./$N" ] && [ ! -f "./$N" ]; }}; then
  printf '%s: Not a regular file\n' "$M" >&2; exit 1
fi
old=
if [ -f "./$N" ]; then
  [ -w "./$N" ] || {{ printf '%s: Permission denied\n' "$M" >&2; exit 1; }}
  frim_o=$(ls -ldn "./$N") || exit 1
  set -f; frim_fields $frim_o; set +f
  om=$frim_f1 ol=$frim_f2 ou=$frim_f3 og=$frim_f4 old=1
fi
trap 'rm -f "./$T"' EXIT
trap 'exit 1' HUP INT TERM PIPE
(set -C; : >"./$T") || exit 1
inplace=
if [ -n "$old" ]; then
  frim_o=$(ls -ldn "./$T") || exit 1
  set -f; frim_fields $frim_o; set +f
  if [ "$ou:$og" != "$frim_f3:$frim_f4" ]; then chown "$ou:$og" "./$T" 2>/dev/null || inplace=1; fi
  if [ -z "$inplace" ]; then
    chmod "$(frim_octal "$om")" "./$T" || exit 1
    frim_acl "$N" "$T" "$om" || inplace=1
  fi
  if [ -n "$inplace" ]; then
    [ "$ol" -le 1 ] || {{ printf '%s\n' "$H" >&2; exit {refusal}; }}
    chmod 600 "./$T" || exit 1
  fi
fi
cat >>"./$T" || exit 1
frim_whole "./$T"
# A write clears the set-id bits, so the mode is given once more.
if [ -n "$old" ] && [ -z "$inplace" ]; then chmod "$(frim_octal "$om")" "./$T" || exit 1; fi
if [ -z "$inplace" ]; then
  if [ -L "./$N" ] || [ -d "./$N" ] || {{ [ -e "./$N" ] && [ ! -f "./$N" ]; }}; then
    printf '%s: Not a regular file\n' "$M" >&2; exit 1
  fi
  mv -f "./$T" "./$N" || exit 1
  exit 0
fi
{{
  if [ -e /dev/fd/4 ]; then
    {{ [ ! -L "./$N" ] && [ /dev/fd/4 -ef "./$N" ]; }} || {{ printf '%s: Not a regular file\n' "$M" >&2; exit 1; }}
    cat "./$T" >/dev/fd/4 || exit 1
    frim_whole /dev/fd/4
    # Only the owner may give the set-id bits back.
    chmod "$(frim_octal "$om")" /dev/fd/4 2>/dev/null || :
  else
    [ ! -L "./$N" ] || {{ printf '%s: Not a regular file\n' "$M" >&2; exit 1; }}
    cat "./$T" >"./$N" || exit 1
    frim_whole "./$N"
  fi
}} 4<>"./$N" || exit 1
exit 0
)SH",
             fmt::arg("full", shq(full)),
             fmt::arg("shared",
                      shq(fmt::format(
                          "Security error: file '{}' has other hard links; changing it would change them too", shown))),
             fmt::arg("n", size), fmt::arg("token", token), fmt::arg("refusal", kRefusalStatus),
             fmt::arg("start", start_call(p)), fmt::arg("startq", shq(p.start)), fmt::arg("folders", shq(p.folders)),
             fmt::arg("name", shq(p.name)));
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
  auto outcome = run_script(target, RemoteScript::sh(read_command(host_path(workspace_root, *file))), std::nullopt,
                            kReadTimeoutMs, kReadDeadline);
  if (!outcome) return std::unexpected(outcome.error());
  if (auto out = escaped(*outcome, workspace_root, path)) return std::unexpected(std::move(*out));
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
  auto outcome = run_script(target, RemoteScript::sh(write_script(workspace_root, *file, path, content.size())),
                            content, kWriteTimeoutMs);
  if (!outcome) return std::unexpected(outcome.error());
  if (auto out = escaped(*outcome, workspace_root, path)) return std::unexpected(std::move(*out));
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

  auto read = exec_script(**conn, RemoteScript::sh(read_command(host_path(workspace_root, *file))), std::nullopt,
                          kReadTimeoutMs, kReadDeadline);
  if (!read) return fail(read.error());
  if (auto out = escaped(*read, workspace_root, path)) return fail(std::move(*out));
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
      exec_script(**conn, RemoteScript::sh(write_script(workspace_root, *file, path, result.new_content.size())),
                  result.new_content, kWriteTimeoutMs);
  disconnect(std::move(*conn));
  if (!write) return std::unexpected(write.error());
  if (auto out = escaped(*write, workspace_root, path)) return std::unexpected(std::move(*out));
  if (auto ok = require_ok(*write, kWriteLabel); !ok) return std::unexpected(ok.error());
  return result;
}

}  // namespace frim::ssh
