// The host-key check beside OpenSSH's own client: the same hand-written known-hosts
// file and the same real server (ed25519 and ECDSA host keys), asked of `ssh` with
// `StrictHostKeyChecking` "yes" and "accept-new", and of the program. The file is the
// user's own, shared with ssh, so the program must never trust a key that ssh refuses,
// nor lock out a host that ssh reaches.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <thread>

#include "ssh/connection.hpp"
#include "ssh_test_support.hpp"
#include "util/base64.hpp"

using namespace frim::testing;
namespace ssh = frim::ssh;
namespace base64 = frim::base64;

namespace {

// Known means connected with the file unchanged, Learned means connected and the file changed, and
// Refused means no connection. Both ssh and the program are judged by this same rule.
enum class Outcome { Known, Learned, Refused };

// These names feed the gtest messages and the printed table; the final return covers values
// outside the enum.
const char* name_of(Outcome o) {
  switch (o) {
    case Outcome::Known: return "known";
    case Outcome::Learned: return "learned";
    case Outcome::Refused: return "refused";
  }
  return "?";
}

// A function-local static, so one server with both host key types is started on first use and
// shared by every later call in the process.
Sshd& two_key_sshd() {
  static Sshd s(SshdOptions{.host_key_types = {"ed25519", "ecdsa"}});
  return s;
}

// "type base64" of a fresh public key.
std::string fresh_key(const fs::path& dir, const std::string& name, const std::vector<std::string>& how) {
  // ssh-keygen writes the key pair with no passphrase. Only the first two fields of the .pub line
  // are returned, which drops the trailing comment.
  fs::path f = dir / name;
  std::vector<std::string> argv{"ssh-keygen", "-q", "-N", "", "-f", f.string()};
  argv.insert(argv.end(), how.begin(), how.end());
  EXPECT_EQ(run_program(argv), 0) << name;
  std::string pub = read_file(f.string() + ".pub");
  return pub.substr(0, pub.find(' ', pub.find(' ') + 1));
}

// "type base64" of a host certificate for `public_key_file`, signed by a fresh authority.
std::string host_certificate(const fs::path& dir, const fs::path& public_key_file) {
  const fs::path ca = dir / "ca";
  // The authority is made once per directory and then signs every later certificate in it.
  if (!fs::exists(ca)) {
    EXPECT_EQ(run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", ca.string()}), 0);
  }
  // The key is signed as a copy, so ssh-keygen writes "<stem>-copy-cert.pub" beside the copy and
  // never beside the original, which may be the server's own file. The -h flag makes a host
  // certificate for principal 127.0.0.1.
  const fs::path pub = dir / (public_key_file.stem().string() + "-copy.pub");
  fs::copy_file(public_key_file, pub, fs::copy_options::overwrite_existing);
  EXPECT_EQ(run_program({"ssh-keygen", "-q", "-s", ca.string(), "-I", "host", "-h", "-n", "127.0.0.1", pub.string()}),
            0);
  std::string cert = read_file(dir / (public_key_file.stem().string() + "-copy-cert.pub"));
  return cert.substr(0, cert.find(' ', cert.find(' ') + 1));
}

// Everything after the first space, which is the base64 field of a "type base64" line. blob_of
// decodes it strictly, and value() throws if that fails.
std::string base64_of(const std::string& key_line) { return key_line.substr(key_line.find(' ') + 1); }
std::string blob_of(const std::string& key_line) { return base64::decode_strict(base64_of(key_line)).value(); }

// The SSH wire encoding of a string.
std::string wire(std::string_view s) {
  std::string out;
  // A 4-byte big-endian length, then the bytes. For example, "ssh:" becomes 00 00 00 04 followed
  // by the four characters.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((s.size() >> shift) & 0xff);
  return out.append(s);
}
// The blob's first string (its type name) and the rest.
std::pair<std::string, std::string> split_blob(const std::string& blob) {
  // Only the low two bytes of the 4-byte length are read, which is enough for type names under
  // 65,536 bytes. For "ssh-ed25519", bytes 2 and 3 are 00 0b, so the name is blob[4..15) and the
  // rest starts at 15.
  const std::size_t len = (std::size_t{static_cast<unsigned char>(blob[2])} << 8) | static_cast<unsigned char>(blob[3]);
  return {blob.substr(4, len), blob.substr(4 + len)};
}

std::string expand(std::string text, const std::map<std::string, std::string>& vars) {
  for (const auto& [name, value] : vars) {
    const std::string mark = "{" + name + "}";
    // The search resumes after the inserted value, so a value is never scanned again for the same
    // mark.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

struct OpenSshRun {
  // Refused is the default, so every early return below reports a refusal unless a fault says
  // otherwise.
  Outcome outcome = Outcome::Refused;
  std::string said;
  // Anything but a host key taken or refused (no answer, say), or a refusal that wrote.
  std::string fault;
};

// What OpenSSH's client decides with `file` (which it may change) when dialling `host`
// with `StrictHostKeyChecking` set to `strict`. It offers no way to log in, so it stops
// right after the host-key check: refused there, or denied the login after it.
OpenSshRun openssh_outcome(const std::string& host, std::uint16_t port, const fs::path& file,
                           const std::string& strict) {
  // A snapshot of the file, so that any write ssh makes can be detected afterwards.
  const std::string before = read_file(file);
  // -F /dev/null ignores config files. Every login method is turned off, and the only known-hosts
  // file read is the one given. UpdateHostKeys=no keeps ssh from adding the server's other keys,
  // and CheckHostIP=no skips the second lookup by address.
  std::vector<std::string> argv = {"ssh", "-F", "/dev/null", "-p", std::to_string(port)};
  for (const char* option :
       {"PubkeyAuthentication=no", "PasswordAuthentication=no", "KbdInteractiveAuthentication=no",
        "HostbasedAuthentication=no", "GSSAPIAuthentication=no", "BatchMode=yes", "GlobalKnownHostsFile=/dev/null",
        "UpdateHostKeys=no", "CheckHostIP=no", "ConnectTimeout=60",
        // The quickest key exchange: the cases are many, and it decides nothing here.
        "KexAlgorithms=curve25519-sha256"}) {
    argv.push_back("-o");
    argv.push_back(option);
  }
  for (const std::string& option : {"StrictHostKeyChecking=" + strict, "UserKnownHostsFile=" + file.string()}) {
    argv.push_back("-o");
    argv.push_back(option);
  }
  // The command "true" never runs, because login is always denied once the host key is past.
  argv.push_back(std::string(kTestUser) + "@" + host);
  argv.push_back("true");
  auto r = frim::process::run({.argv = argv}, {.timeout = std::chrono::seconds(120)});
  OpenSshRun run;
  if (!r) {
    run.fault = "ssh did not start";
    return run;
  }
  run.said = r->err;
  const bool changed = read_file(file) != before;
  // This text marks a refusal at the host-key check. A refusal that also changed the file is
  // recorded as a fault.
  if (r->err.find("Host key verification failed.") != std::string::npos) {
    if (changed) run.fault = "ssh refused and wrote " + read_file(file);
    return run;
  }
  // Past the check, the run should end in "Permission denied". Anything else is a fault, though
  // the outcome is still decided from the file below.
  if (r->err.find("Permission denied") == std::string::npos) run.fault = "ssh failed otherwise: " + r->err;
  run.outcome = changed ? Outcome::Learned : Outcome::Known;
  return run;
}

TEST(SshHostKeysAsOpenSsh, EachKnownHostsCaseIsDecidedAsSshDecidesIt) {
  FRIM_REQUIRE_ROOT();
  TempHome home;
  Sshd& s = two_key_sshd();
  // Holds fresh keys, certificates and ssh's per-case file copies; it is removed at the end.
  const fs::path keys = make_temp_dir("frim-kh-openssh.");
  const std::string port = std::to_string(s.port());
  // The bracketed "[host]:port" form is how a known-hosts file names a host on a port other than
  // 22.
  const std::string lookup = "[127.0.0.1]:" + port;
  const std::string ed = s.host_key_line("ed25519"), ec = s.host_key_line("ecdsa");
  const std::string other_ed = fresh_key(keys, "ed", {"-t", "ed25519"});
  const std::string other_ec = fresh_key(keys, "ec", {"-t", "ecdsa"});
  const std::string other_rsa = fresh_key(keys, "rsa", {"-t", "rsa", "-b", "2048"});
  const std::string ed_blob = blob_of(ed), ec_blob = blob_of(ec);
  // A 768-bit RSA key: e = 65537 and an odd modulus with its top bit set.
  std::string modulus(96, '\x5a');
  modulus[0] = '\xc3';
  modulus.back() = '\x01';
  const std::string rsa768 = wire("ssh-rsa") + wire("\x01\x00\x01") + wire(std::string(1, '\0') + modulus);
  // The server's ECDSA point moved off its curve.
  std::string off_curve = ec_blob;
  // The blob ends with the point, so flipping the low bit of its last byte changes only the
  // point's y coordinate.
  off_curve.back() = static_cast<char>(off_curve.back() ^ 0x01);
  // A security-key ed25519 key, which no host holds but ssh reads all the same.
  const std::string sk_ed = wire("sk-ssh-ed25519@openssh.com") + split_blob(blob_of(other_ed)).second + wire("ssh:");
  // ED+ appends an empty string (four zero bytes) to the server's blob. EDcut drops the blob's
  // last 4 bytes, and EDcut64 keeps 40 base64 characters. ECBnopad stops at the first '=' and
  // would keep the whole string if there were none. EDBvt puts a vertical tab and a form feed at
  // offset 20.
  const std::map<std::string, std::string> vars = {
      {"P", port},
      {"Pnext", std::to_string(s.port() + 1)},
      {"H", lookup},
      {"ED", ed},
      {"EDB", base64_of(ed)},
      {"EC", ec},
      {"ECB", base64_of(ec)},
      {"OED", other_ed},
      {"OEDB", base64_of(other_ed)},
      {"OEC", other_ec},
      {"OEC384", fresh_key(keys, "ec384", {"-t", "ecdsa", "-b", "384"})},
      {"ORSA", other_rsa},
      {"ORSAB", base64_of(other_rsa)},
      {"#H", hashed_by_ssh_keygen(keys, lookup, ed)},
      {"#bare", hashed_by_ssh_keygen(keys, "127.0.0.1", ed)},
      {"#L", hashed_by_ssh_keygen(keys, "[localhost]:" + port, ed)},
      {"ED+", "ssh-ed25519 " + base64::encode(ed_blob + wire(""))},
      {"EDcut", "ssh-ed25519 " + base64::encode(ed_blob.substr(0, ed_blob.size() - 4))},
      {"EDcut64", "ssh-ed25519 " + base64_of(ed).substr(0, 40)},
      {"RSA768", "ssh-rsa " + base64::encode(rsa768)},
      {"ECoff", "ecdsa-sha2-nistp256 " + base64::encode(off_curve)},
      {"SKED", "sk-ssh-ed25519@openssh.com " + base64::encode(sk_ed)},
      {"ECBnopad", base64_of(ec).substr(0, base64_of(ec).find('='))},
      {"ECBpad2", base64_of(ec) + "="},
      {"EDBvt", base64_of(ed).insert(20, "\v\f")},
      {"OEDCERT", host_certificate(keys, keys / "ed.pub")},
      {"EDCERT", host_certificate(keys, s.dir() / "host_ed25519.pub")},
  };

  using O = Outcome;
  // stricter makes the expected program result Refused whatever ssh does. revoked makes the test
  // expect the revocation message in place of the unknown-key one.
  struct Case {
    std::string what;
    const char* host;
    std::string file;
    // What `ssh -o StrictHostKeyChecking=accept-new` does; with "yes" it connects only
    // where this is Known.
    Outcome openssh;
    // The program refuses where ssh learns: a revocation that ssh passes over.
    bool stricter = false;
    bool revoked = false;
  };
  const char* ip = "127.0.0.1";
  // Lines ssh passes over, each alone and beside the server's right line (before and
  // after it): none may change what the other lines decide.
  const std::pair<const char*, std::string> unread[] = {
      {"a key that does not decode", "{H} ssh-ed25519 AAAA!!!!"},
      {"a key under another type's name", "{H} ssh-rsa {EDB}"},
      {"an ECDSA key under another curve's name", "{H} ecdsa-sha2-nistp384 {ECB}"},
      {"an ECDSA key under the short name", "{H} ECDSA {ECB}"},
      {"the server's key under the short name", "{H} ED25519 {EDB}"},
      {"an unknown key type", "{H} ssh-foo {OEDB}"},
      {"a number for a type (SSH-1)", "{H} 1024 {OEDB}"},
      {"the server's key with bytes after it", "{H} {ED+}"},
      {"a key cut short", "{H} {EDcut}"},
      {"base64 cut short", "{H} {EDcut64}"},
      {"base64 without its padding", "{H} ecdsa-sha2-nistp256 {ECBnopad}"},
      {"base64 with padding to spare", "{H} ecdsa-sha2-nistp256 {ECBpad2}"},
      {"a 768-bit RSA key", "{H} {RSA768}"},
      {"an ECDSA point off its curve", "{H} {ECoff}"},
      {"@cert-authority whose key does not decode", "@cert-authority * ssh-ed25519 AAAA!!!!"},
      {"another host's line with Latin-1", "other.example {OED} caf\xE9"},
  };
  std::vector<Case> cases = {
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
      {"another ed25519 key before the server's", ip, "{H} {OED}\n{H} {ED}\n", O::Known},
      {"another ed25519 key after the server's", ip, "{H} {ED}\n{H} {OED}\n", O::Known},
      {"another ECDSA key before the server's", ip, "{H} {OEC}\n{H} {EC}\n", O::Known},
      {"a line for another port", ip, "[127.0.0.1]:{Pnext} {OED}\n", O::Learned},
      {"a line for the bare address, which is port 22", ip, "127.0.0.1 {OED}\n", O::Learned},
      {"a line for another address", ip, "[127.0.0.2]:{P} {OED}\n", O::Learned},
      {"in a list with other names", ip, "x.example,{H},y.example {OED}\n", O::Refused},
      {"another key under the short name, lower case", ip, "{H} ed25519 {OEDB}\n", O::Learned},
      {"another RSA key under a signature name", ip, "{H} rsa-sha2-512 {ORSAB}\n", O::Refused},
      {"a security-key ed25519 key only", ip, "{H} {SKED}\n", O::Refused},
      {"a host certificate, plain, of another key", ip, "{H} {OEDCERT}\n", O::Refused},
      {"a host certificate, plain, beside the server's key", ip, "{H} {OEDCERT}\n{H} {ED}\n", O::Known},
      // Markers.
      {"@revoked: the server's key", ip, "@revoked {H} {ED}\n", O::Refused, false, true},
      {"@revoked for every host", ip, "@revoked * {ED}\n", O::Refused, false, true},
      {"@revoked beside the same key on a plain line", ip, "{H} {ED}\n@revoked {H} {ED}\n", O::Refused, false, true},
      {"@revoked: a certificate of the server's key", ip, "{H} {ED}\n@revoked * {EDCERT}\n", O::Refused, false, true},
      {"@revoked for another host", ip, "@revoked other.example {ED}\n", O::Learned},
      {"@revoked: another key", ip, "@revoked {H} {OED}\n", O::Learned},
      {"@revoked ECDSA key, the ed25519 key known", ip, "@revoked {H} {EC}\n{H} {ED}\n", O::Known},
      {"@revoked ed25519 key, the ECDSA key known", ip, "@revoked {H} {ED}\n{H} {EC}\n", O::Known},
      {"@revoked and a tab, a line ssh reads as no marker", ip, "@revoked\t{H} {ED}\n", O::Learned, true, true},
      {"@revoked twice", ip, "@revoked @revoked {H} {ED}\n", O::Learned},
      {"@cert-authority with the server's key", ip, "@cert-authority {H} {ED}\n", O::Learned},
      {"@cert-authority for every host", ip, "@cert-authority * {ED}\n", O::Learned},
      {"@cert-authority beside another plain key", ip, "@cert-authority {H} {ED}\n{H} {OED}\n", O::Refused},
      {"@cert-authority not decoding before another host's line", ip,
       "@cert-authority * ssh-ed25519 AAAA!!!!\nother.example {OED}\n", O::Learned},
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
      {"a negated line before the server's key", ip, "*,!{H} {OED}\n{H} {ED}\n", O::Known},
      // Hashed names.
      {"hashed, another key", ip, "{#H} {OED}\n", O::Refused},
      {"hashed, the server's ECDSA key", ip, "{#H} {EC}\n", O::Known},
      {"hashed, another key before the server's", ip, "{#H} {OED}\n{#H} {ED}\n", O::Known},
      {"hashed bare address", ip, "{#bare} {OED}\n", O::Learned},
      {"a hashed name first in a list", ip, "{#H},other.example {OED}\n", O::Learned},
      {"a hashed name later in a list", ip, "other.example,{#H} {OED}\n", O::Learned},
      // Blanks, comments and line ends.
      {"tabs between the fields", ip, "{H}\tssh-ed25519\t{OEDB}\n", O::Refused},
      {"runs of blanks between the fields", ip, "{H} \t ssh-ed25519  \t{OEDB}\n", O::Refused},
      {"leading blanks", ip, "  \t{H} {OED}\n", O::Refused},
      {"the server's key after leading blanks and a tab", ip, " \t{H}\t{ED}\n", O::Known},
      {"commented out, indented or not", ip, "# {H} {OED}\n  \t# {H} {OED}\n", O::Learned},
      {"blank lines around the server's key", ip, "\n \t\n{H} {ED}\n\n", O::Known},
      {"a comment after the key", ip, "{H} {OED} the old key\n", O::Refused},
      {"Latin-1 in the server's line's comment", ip, "{H} {ED} caf\xE9\n", O::Known},
      {"Latin-1 in another key's comment", ip, "{H} {OED} caf\xE9\n", O::Refused},
      {"Latin-1 in a comment line", ip, "# caf\xE9\n{H} {ED}\n", O::Known},
      {"CR LF line endings", ip, "{H} {OED}\r\n", O::Refused},
      {"CR LF, another key before the server's", ip, "{H} {OED}\r\n{H} {ED}\r\n", O::Known},
      {"CR-only line ends, another key first", ip, "{H} {OED}\r{H} {ED}\r", O::Learned},
      {"CR-only line ends, the server's key first", ip, "{H} {ED}\r{H} {OED}\r", O::Learned},
      {"no final line feed", ip, "{H} {OED}", O::Refused},
      {"white space other than blanks inside the base64", ip, "{H} ssh-ed25519 {EDBvt}\n", O::Known},
      {"a NUL ends the line", ip, std::string("{H} {OED}\0 more\n", 17), O::Refused},
      // Letter case: ssh compares host names without it.
      {"upper case in the file", "localhost", "[LOCALHOST]:{P} {OED}\n", O::Refused},
      {"mixed case in the file, the server's key", "localhost", "[LocalHost]:{P} {ED}\n", O::Known},
      {"upper case in the target", "LOCALHOST", "[localhost]:{P} {OED}\n", O::Refused},
      {"mixed case in the target, hashed", "LocalHost", "{#L} {OED}\n", O::Refused},
      {"an upper-case pattern", "localhost", "[LOCAL*]:{P} {OED}\n", O::Refused},
      // Lines without a key.
      {"a line without its key", ip, "{H} ssh-ed25519\n", O::Learned},
      {"a line with a key type only", ip, "{H} ssh-foo\n", O::Learned},
  };
  for (const auto& [what, line] : unread) {
    // A line ssh passes over, alone, leaves the host unknown, so accept-new learns it. Beside the
    // server's right line the key is known.
    cases.push_back({what, ip, line + "\n", O::Learned});
    cases.push_back({std::string(what) + ", then the server's line", ip, line + "\n{H} {ED}\n", O::Known});
    cases.push_back({std::string(what) + ", after the server's line", ip, "{H} {ED}\n" + line + "\n", O::Known});
  }

  // ssh's answers, a few cases at a time, each on copies of its own, while the program
  // takes the cases one by one (its file is in the HOME of this process).
  struct Theirs {
    OpenSshRun strict, accept_new;
  };
  // Each thread writes only the elements at the indices it drew, so the vector needs no lock.
  std::vector<Theirs> theirs(cases.size());
  std::atomic<std::size_t> next_case{0};
  std::vector<std::thread> oracle;
  for (int i = 0; i < 4; ++i)
    oracle.emplace_back([&] {
      // The atomic fetch-and-increment gives each of the four threads distinct indices until every
      // case is taken.
      for (std::size_t k; (k = next_case++) < cases.size();) {
        const Case& c = cases[k];
        const std::string content = expand(c.file, vars);
        // Two copies, because accept-new may write to its file while "yes" must start from the
        // same content.
        const fs::path for_yes = keys / fmt::format("{}.yes", k), for_new = keys / fmt::format("{}.new", k);
        write_file(for_yes, content);
        write_file(for_new, content);
        theirs[k] = {openssh_outcome(c.host, s.port(), for_yes, "yes"),
                     openssh_outcome(c.host, s.port(), for_new, "accept-new")};
      }
    });

  std::vector<Outcome> ours(cases.size(), Outcome::Refused);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what + "\nfile:\n" + c.file);
    const std::string content = expand(c.file, vars);
    // The program's file is rewritten for each case, so no case sees what an earlier one learned.
    fs::create_directories(home.path() / ".ssh");
    write_file(home.known_hosts(), content);
    auto t = key_target(s.port());
    // Only the host name changes, to the address or a spelling of localhost; the port and key
    // login stay.
    t.host = c.host;
    auto conn = ssh::connect(t);
    const std::string after = read_file(home.known_hosts());
    if (conn) {
      ssh::disconnect(std::move(*conn));
      // The same rule as for ssh: the connection succeeded, and the file's content decides Known
      // or Learned.
      ours[k] = after == content ? Outcome::Known : Outcome::Learned;
    } else {
      EXPECT_EQ(after, content) << "a refused connection wrote to the file";
      const std::string prefix = fmt::format("SSH connect to {}:{} failed: ", c.host, s.port());
      const std::string revoked = prefix +
                                  "the server's ssh-ed25519 host key is marked as revoked in the known hosts "
                                  "file " +
                                  home.known_hosts().string() + ":";
      // A refusal must be either the revocation message, which names the file, or an unknown-key
      // message; revoked picks which one.
      EXPECT_TRUE(conn.error().starts_with(c.revoked ? revoked : prefix + "Unknown server key: the server's "))
          << conn.error();
    }
    // This compares against the table's expected result, not ssh's live answer, since the oracle
    // threads may still be running.
    EXPECT_EQ(name_of(ours[k]), name_of(c.stricter ? Outcome::Refused : c.openssh)) << (conn ? "" : conn.error());
  }
  // The threads are joined before theirs is read, which also makes their writes visible here.
  for (auto& t : oracle) t.join();

  int disagree = 0, more_trusting = 0;
  std::string table;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what + "\nfile:\n" + c.file);
    const OpenSshRun &strict = theirs[k].strict, &accept_new = theirs[k].accept_new;
    // The concatenation is empty only when neither run had a fault.
    EXPECT_EQ(strict.fault + accept_new.fault, "");
    EXPECT_EQ(name_of(accept_new.outcome), name_of(c.openssh)) << accept_new.said;
    // With "yes", ssh connects only where accept-new found the key already known, and refuses
    // everywhere else.
    EXPECT_EQ(name_of(strict.outcome), name_of(c.openssh == O::Known ? O::Known : O::Refused)) << strict.said;
    // disagree also counts the stricter cases. Only more_trusting, a connection where ssh refused,
    // must be zero.
    if (ours[k] != accept_new.outcome) ++disagree;
    if (ours[k] != Outcome::Refused && accept_new.outcome == Outcome::Refused) ++more_trusting;
    // One padded row per case, with " *" marking a case the program decided otherwise than ssh's
    // accept-new.
    table += fmt::format("  {:<66} yes {:<8} accept-new {:<8} program {:<8}{}\n", c.what, name_of(strict.outcome),
                         name_of(accept_new.outcome), name_of(ours[k]), ours[k] == accept_new.outcome ? "" : " *");
  }
  std::printf("%s  %zu cases: %d decided otherwise than ssh, %d trusted where ssh refused\n", table.c_str(),
              cases.size(), disagree, more_trusting);
  EXPECT_EQ(more_trusting, 0);
  // Reached only if no fatal assertion has returned early from the test.
  fs::remove_all(keys);
}

}  // namespace
