// The host-key check beside OpenSSH's own client: the same hand-written known-hosts
// file and the same real server (ed25519 and ECDSA host keys), asked of
// `ssh -o StrictHostKeyChecking=accept-new` and of the program. The file is the user's
// own, shared with ssh, so the program must never trust a key that ssh refuses.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "ssh/connection.hpp"
#include "ssh_test_support.hpp"

using namespace frim::testing;
namespace ssh = frim::ssh;

namespace {

enum class Outcome { Known, Learned, Refused };

const char* name_of(Outcome o) {
  switch (o) {
    case Outcome::Known: return "known";
    case Outcome::Learned: return "learned";
    case Outcome::Refused: return "refused";
  }
  return "?";
}

Sshd& two_key_sshd() {
  static Sshd s(SshdOptions{.host_key_types = {"ed25519", "ecdsa"}});
  return s;
}

// "type base64" of a fresh public key.
std::string fresh_key(const fs::path& dir, const std::string& name, const std::vector<std::string>& how) {
  fs::path f = dir / name;
  std::vector<std::string> argv{"ssh-keygen", "-q", "-N", "", "-f", f.string()};
  argv.insert(argv.end(), how.begin(), how.end());
  EXPECT_EQ(run_program(argv), 0) << name;
  std::string pub = read_file(f.string() + ".pub");
  return pub.substr(0, pub.find(' ', pub.find(' ') + 1));
}

std::string base64_of(const std::string& key_line) { return key_line.substr(key_line.find(' ') + 1); }

std::string expand(std::string text, const std::map<std::string, std::string>& vars) {
  for (const auto& [name, value] : vars) {
    const std::string mark = "{" + name + "}";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

// What OpenSSH's client does with `file` (which it may change) when dialling `host`.
Outcome openssh_outcome(const std::string& host, std::uint16_t port, const fs::path& file, std::string& said) {
  const std::string before = read_file(file);
  auto r = frim::process::run({.argv = {"ssh",
                                        "-F",
                                        "none",
                                        "-p",
                                        std::to_string(port),
                                        "-i",
                                        client_keys().ed25519.string(),
                                        "-o",
                                        "IdentitiesOnly=yes",
                                        "-o",
                                        "StrictHostKeyChecking=accept-new",
                                        "-o",
                                        "UserKnownHostsFile=" + file.string(),
                                        "-o",
                                        "GlobalKnownHostsFile=/dev/null",
                                        "-o",
                                        "BatchMode=yes",
                                        "-o",
                                        "UpdateHostKeys=no",
                                        "-o",
                                        "CheckHostIP=no",
                                        "-o",
                                        "ConnectTimeout=30",
                                        std::string(kTestUser) + "@" + host,
                                        "true"}},
                              {.timeout = std::chrono::seconds(60)});
  if (!r) {
    said = "ssh did not start";
    return Outcome::Refused;
  }
  said = r->err;
  const bool changed = read_file(file) != before;
  if (r->status.code == 0) return changed ? Outcome::Learned : Outcome::Known;
  EXPECT_NE(r->err.find("Host key verification failed."), std::string::npos) << "ssh failed otherwise: " << r->err;
  EXPECT_FALSE(changed) << "ssh refused and wrote " << read_file(file);
  return Outcome::Refused;
}

TEST(SshHostKeysAsOpenSsh, EachKnownHostsCaseIsDecidedAsSshDecidesIt) {
  FRIM_REQUIRE_ROOT();
  TempHome home;
  Sshd& s = two_key_sshd();
  const fs::path keys = make_temp_dir("frim-kh-openssh.");
  const std::string port = std::to_string(s.port());
  const std::string lookup = "[127.0.0.1]:" + port;
  const std::string ed = s.host_key_line("ed25519"), ec = s.host_key_line("ecdsa");
  const std::string other_ed = fresh_key(keys, "ed", {"-t", "ed25519"});
  const std::map<std::string, std::string> vars = {
      {"P", port},
      {"Pnext", std::to_string(s.port() + 1)},
      {"H", lookup},
      {"ED", ed},
      {"EDB", base64_of(ed)},
      {"EC", ec},
      {"OED", other_ed},
      {"OEDB", base64_of(other_ed)},
      {"OEC", fresh_key(keys, "ec", {"-t", "ecdsa"})},
      {"OEC384", fresh_key(keys, "ec384", {"-t", "ecdsa", "-b", "384"})},
      {"ORSA", fresh_key(keys, "rsa", {"-t", "rsa", "-b", "2048"})},
      {"#H", hashed_by_ssh_keygen(keys, lookup, ed)},
      {"#bare", hashed_by_ssh_keygen(keys, "127.0.0.1", ed)},
      {"#L", hashed_by_ssh_keygen(keys, "[localhost]:" + port, ed)},
  };

  using O = Outcome;
  struct Case {
    const char* what;
    const char* host;
    std::string file;
    Outcome openssh;
    // The program refuses where ssh accepts: a line ssh passes over, or one key of the
    // server's type that differs beside the same key, counts against the server here.
    bool stricter = false;
    bool revoked = false;
  };
  const char* ip = "127.0.0.1";
  const Case cases[] = {
      // Plain lines; ssh asks first for the key types the file holds for the host.
      {"no line", ip, "", O::Learned},
      {"the server's ed25519 key", ip, "{H} {ED}\n", O::Known},
      {"another ed25519 key", ip, "{H} {OED}\n", O::Refused},
      {"the server's ECDSA key only", ip, "{H} {EC}\n", O::Known},
      {"another ECDSA key only", ip, "{H} {OEC}\n", O::Refused},
      {"an ECDSA P-384 key only, a type the server lacks", ip, "{H} {OEC384}\n", O::Refused},
      {"an RSA key only, a type the server lacks", ip, "{H} {ORSA}\n", O::Refused},
      {"the ed25519 key beside another ECDSA key", ip, "{H} {OEC}\n{H} {ED}\n", O::Known},
      {"the ECDSA key beside another RSA key", ip, "{H} {ORSA}\n{H} {EC}\n", O::Known},
      {"the ECDSA key beside another ed25519 key", ip, "{H} {EC}\n{H} {OED}\n", O::Refused},
      {"another ECDSA and another RSA key", ip, "{H} {OEC}\n{H} {ORSA}\n", O::Refused},
      {"another ed25519 key before the server's", ip, "{H} {OED}\n{H} {ED}\n", O::Known, true},
      {"a line for another port", ip, "[127.0.0.1]:{Pnext} {OED}\n", O::Learned},
      {"a line for the bare address, which is port 22", ip, "127.0.0.1 {OED}\n", O::Learned},
      {"a line for another address", ip, "[127.0.0.2]:{P} {OED}\n", O::Learned},
      {"in a list with other names", ip, "x.example,{H},y.example {OED}\n", O::Refused},
      // Markers.
      {"@revoked: the server's key", ip, "@revoked {H} {ED}\n", O::Refused, false, true},
      {"@revoked for every host", ip, "@revoked * {ED}\n", O::Refused, false, true},
      {"@revoked beside the same key on a plain line", ip, "{H} {ED}\n@revoked {H} {ED}\n", O::Refused, false, true},
      {"@revoked for another host", ip, "@revoked other.example {ED}\n", O::Learned},
      {"@revoked: another key", ip, "@revoked {H} {OED}\n", O::Learned},
      {"@revoked ECDSA key, the ed25519 key known", ip, "@revoked {H} {EC}\n{H} {ED}\n", O::Known},
      {"@revoked ed25519 key, the ECDSA key known", ip, "@revoked {H} {ED}\n{H} {EC}\n", O::Known},
      {"@revoked and a tab, a line ssh reads as no marker", ip, "@revoked\t{H} {ED}\n", O::Learned, true, true},
      {"@cert-authority with the server's key", ip, "@cert-authority {H} {ED}\n", O::Learned},
      {"@cert-authority for every host", ip, "@cert-authority * {ED}\n", O::Learned},
      {"@cert-authority beside another plain key", ip, "@cert-authority {H} {ED}\n{H} {OED}\n", O::Refused},
      {"an unknown marker", ip, "@trusted {H} {OED}\n", O::Learned},
      // Patterns.
      {"* with another key", ip, "* {OED}\n", O::Refused},
      {"* with the server's key", ip, "* {ED}\n", O::Known},
      {"? for one character", ip, "[127.0.0.?]:{P} {OED}\n", O::Refused},
      {"* in the brackets", ip, "[127.*]:{P} {OED}\n", O::Refused},
      {"* for the port", ip, "[127.0.0.1]:* {OED}\n", O::Refused},
      {"* for the server's ECDSA key", ip, "* {EC}\n", O::Known},
      {"a pattern for other addresses", ip, "[10.*]:{P} {OED}\n", O::Learned},
      {"a negated name after *", ip, "*,!{H} {OED}\n", O::Learned},
      {"a negated name before *", ip, "!{H},* {OED}\n", O::Learned},
      {"a negated pattern before *", ip, "![127.0.0.1]:*,* {OED}\n", O::Learned},
      {"another name negated", ip, "!other.example,* {OED}\n", O::Refused},
      {"a negation alone matches nothing", ip, "!other.example {OED}\n", O::Learned},
      // Hashed names.
      {"hashed, another key", ip, "{#H} {OED}\n", O::Refused},
      {"hashed, the server's ECDSA key", ip, "{#H} {EC}\n", O::Known},
      {"hashed bare address", ip, "{#bare} {OED}\n", O::Learned},
      {"a hashed name first in a list", ip, "{#H},other.example {OED}\n", O::Learned},
      {"a hashed name later in a list", ip, "other.example,{#H} {OED}\n", O::Learned},
      // Blanks and comments.
      {"tabs between the fields", ip, "{H}\tssh-ed25519\t{OEDB}\n", O::Refused},
      {"runs of blanks between the fields", ip, "{H} \t ssh-ed25519  \t{OEDB}\n", O::Refused},
      {"leading blanks", ip, "  \t{H} {OED}\n", O::Refused},
      {"the server's key after leading blanks and a tab", ip, " \t{H}\t{ED}\n", O::Known},
      {"commented out, indented or not", ip, "# {H} {OED}\n  \t# {H} {OED}\n", O::Learned},
      {"blank lines around the server's key", ip, "\n \t\n{H} {ED}\n\n", O::Known},
      {"a comment after the key", ip, "{H} {OED} the old key\n", O::Refused},
      {"CR LF line endings", ip, "{H} {OED}\r\n", O::Refused},
      {"no final line feed", ip, "{H} {OED}", O::Refused},
      // Letter case: ssh compares host names without it.
      {"upper case in the file", "localhost", "[LOCALHOST]:{P} {OED}\n", O::Refused},
      {"mixed case in the file, the server's key", "localhost", "[LocalHost]:{P} {ED}\n", O::Known},
      {"upper case in the target", "LOCALHOST", "[localhost]:{P} {OED}\n", O::Refused},
      {"mixed case in the target, hashed", "LocalHost", "{#L} {OED}\n", O::Refused},
      {"an upper-case pattern", "localhost", "[LOCAL*]:{P} {OED}\n", O::Refused},
      // Lines ssh passes over.
      {"a key that does not decode", ip, "{H} ssh-ed25519 AAAA!!!!\n", O::Learned, true},
      {"a key under another type's name", ip, "{H} ssh-rsa {EDB}\n", O::Learned, true},
      {"a line without its key", ip, "{H} ssh-ed25519\n", O::Learned},
  };

  int disagree = 0, more_trusting = 0;
  std::string table;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string content = expand(c.file, vars);
    const fs::path theirs = keys / "known_hosts.ssh";
    write_file(theirs, content);
    std::string said;
    const Outcome openssh = openssh_outcome(c.host, s.port(), theirs, said);
    EXPECT_EQ(name_of(openssh), name_of(c.openssh)) << said;

    fs::create_directories(home.path() / ".ssh");
    write_file(home.known_hosts(), content);
    auto t = key_target(s.port());
    t.host = c.host;
    auto conn = ssh::connect(t);
    Outcome ours = Outcome::Refused;
    const std::string after = read_file(home.known_hosts());
    if (conn) {
      ssh::disconnect(std::move(*conn));
      ours = after == content ? Outcome::Known : Outcome::Learned;
    } else {
      EXPECT_EQ(after, content) << "a refused connection wrote to the file";
      const std::string prefix = fmt::format("SSH connect to {}:{} failed: ", c.host, s.port());
      if (c.revoked)
        EXPECT_EQ(conn.error(), prefix +
                                    "the server's ssh-ed25519 host key is marked as revoked in the known hosts "
                                    "file " +
                                    home.known_hosts().string());
      else
        EXPECT_EQ(conn.error(), prefix + "Unknown server key");
    }
    EXPECT_EQ(name_of(ours), name_of(c.stricter ? Outcome::Refused : c.openssh))
        << (conn ? "" : conn.error()) << "\nfile:\n"
        << content;
    if (ours != openssh) ++disagree;
    if (ours != Outcome::Refused && openssh == Outcome::Refused) ++more_trusting;
    table += fmt::format("  {:<55} ssh {:<8} program {:<8}{}\n", c.what, name_of(openssh), name_of(ours),
                         ours == openssh ? "" : " *");
  }
  std::printf("%s  %zu cases: %d decided otherwise than ssh, %d trusted where ssh refused\n", table.c_str(),
              std::size(cases), disagree, more_trusting);
  EXPECT_EQ(more_trusting, 0);
  fs::remove_all(keys);
}

}  // namespace
