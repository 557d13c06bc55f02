// The connection layer against a real OpenSSH server: host-key learning and refusal,
// every authentication road, and set-up that must not hang.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

#include "ssh/connection.hpp"
#include "ssh/exec.hpp"
#include "ssh_test_support.hpp"

using namespace frim::testing;
namespace ssh = frim::ssh;

namespace {

// Keeps the key type and base64 key and drops the comment. If there is no second space, find
// returns npos and substr keeps the whole line.
std::string host_key_line(const Sshd& s) {
  // "ssh-ed25519 AAAA... comment" -> "ssh-ed25519 AAAA..."
  std::string pub = s.host_public_key();
  auto second_space = pub.find(' ', pub.find(' ') + 1);
  return pub.substr(0, second_space);
}

// A host on a non-default port appears in known_hosts as "[host]:port".
std::string lookup(const Sshd& s) { return "[127.0.0.1]:" + std::to_string(s.port()); }

TEST(SshConnection, FirstConnectionLearnsOneLineSecondChangesNothing) {
  FRIM_REQUIRE_ROOT();
  TempHome home;
  Sshd& s = main_sshd();
  // The home starts with no .ssh folder, so the first connect must create the folder and the file.
  ASSERT_FALSE(fs::exists(home.path() / ".ssh"));
  auto c = ssh::connect(key_target(s.port()));
  ASSERT_TRUE(c) << c.error();
  ssh::disconnect(std::move(*c));

  std::string learned = read_file(home.known_hosts());
  // The file holds exactly one learned entry, preceded by a newline.
  EXPECT_EQ(learned, "\n" + lookup(s) + " " + host_key_line(s) + "\n");
  // OpenSSH's own tool finds the line we wrote.
  auto found = frim::process::run({.argv = {"ssh-keygen", "-F", lookup(s), "-f", home.known_hosts().string()}});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status.code.value_or(-1), 0);
  EXPECT_NE(found->out.find(host_key_line(s)), std::string::npos) << found->out;

  auto again = ssh::connect(key_target(s.port()));
  ASSERT_TRUE(again) << again.error();
  ssh::disconnect(std::move(*again));
  // Reconnecting to a known, matching key must leave the file byte-identical, with no duplicate
  // line.
  EXPECT_EQ(read_file(home.known_hosts()), learned);
}

TEST(SshConnection, ChangedHostKeyIsRefusedAndFileKept) {
  FRIM_REQUIRE_ROOT();
  TempHome home;
  Sshd& s = main_sshd();
  fs::create_directories(home.path() / ".ssh");
  std::string other = read_file(client_keys().unauthorised.string() + ".pub");
  // The client key's type and base64 part stand in the file as a host key that does not match the
  // server's.
  other = other.substr(0, other.find(' ', other.find(' ') + 1));
  std::string content = "# mine\n" + lookup(s) + " " + other + "\n";
  write_file(home.known_hosts(), content);

  auto c = ssh::connect(key_target(s.port()));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(),
            "SSH connect to 127.0.0.1:" + std::to_string(s.port()) +
                " failed: Unknown server key: the server's ssh-ed25519 host key differs from the ssh-ed25519 "
                "key in the known hosts file " +
                home.known_hosts().string() + ":2");
  EXPECT_EQ(read_file(home.known_hosts()), content);
}

TEST(SshConnection, HostWithBlanksIsTrimmedForTheConnectionAndTheFile) {
  FRIM_REQUIRE_ROOT();
  TempHome home;
  Sshd& s = main_sshd();
  auto t = key_target(s.port());
  // The host and user carry spaces and a tab. Both are trimmed before connecting, and the
  // known_hosts entry uses the trimmed host.
  t.host = " \t127.0.0.1 ";
  t.user = "  frimtest ";
  auto c = ssh::connect(t);
  ASSERT_TRUE(c) << c.error();
  ssh::disconnect(std::move(*c));
  EXPECT_EQ(read_file(home.known_hosts()), "\n" + lookup(s) + " " + host_key_line(s) + "\n");

  t.host = " \xE3\x80\x80 ";
  // This host is refused as blank before any connection.
  auto blank = ssh::connect(t);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "SSH host is empty");
}

TEST(SshConnection, KeyAuthentication) {
  FRIM_REQUIRE_ROOT();
  TempHome home;
  Sshd& s = main_sshd();
  const ClientKeys& k = client_keys();
  const std::string who = "SSH authentication failed for frimtest@127.0.0.1 (method: key).";
  struct Case {
    const char* name;
    fs::path key;
    std::optional<std::string> passphrase;
    // The test table runs each key through connect. Success also requires running a command, while
    // each failure must match its text exactly.
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"ed25519", k.ed25519, std::nullopt, ""},
      {"rsa", k.rsa, std::nullopt, ""},
      {"unencrypted key ignores a passphrase", k.ed25519, "whatever", ""},
      {"passphrase right", k.ed25519_pass, kKeyPassphrase, ""},
      {"passphrase wrong", k.ed25519_pass, "nope", "Could not decrypt SSH key: wrong passphrase or damaged key"},
      {"passphrase empty is tried", k.ed25519_pass, "", "Could not decrypt SSH key: wrong passphrase or damaged key"},
      {"passphrase missing", k.ed25519_pass, std::nullopt, "SSH key is passphrase-protected; provide keyPassphrase"},
      {"key not authorised", k.unauthorised, std::nullopt,
       who + " Server accepts: publickey, password. Check the credentials and server auth settings."},
      {"missing file", "/nonexistent/key", std::nullopt,
       "Could not read SSH key '/nonexistent/key': No such file or directory (os error 2)"},
      {"a device is not read", "/dev/zero", std::nullopt, "Could not read SSH key '/dev/zero': not a regular file"},
      {"not a key", "/etc/hostname", std::nullopt,
       "Could not read SSH key '/etc/hostname': not a private key the reader understands"},
  };
  for (const auto& c : cases) {
    auto t = key_target(s.port(), c.key);
    t.key_passphrase = c.passphrase;
    t.password = kTestPassword;  // never used with "key"
    auto conn = ssh::connect(t);
    if (c.error.empty()) {
      ASSERT_TRUE(conn) << c.name << ": " << conn.error();
      // id -un proves the session is logged in as the test user.
      auto out = ssh::exec_raw(**conn, "id -un", std::nullopt, 10'000);
      ASSERT_TRUE(out) << c.name;
      EXPECT_EQ(out->stdout, "frimtest\n") << c.name;
      ssh::disconnect(std::move(*conn));
    } else {
      ASSERT_FALSE(conn) << c.name;
      EXPECT_EQ(conn.error(), c.error) << c.name;
    }
  }
}

TEST(SshConnection, PasswordAuthenticationAndTheFailureLine) {
  FRIM_REQUIRE_ROOT();
  TempHome home;
  Sshd& s = main_sshd();
  const std::string port = std::to_string(s.port());

  // This call goes through the command table, so failures show up as an exit code and stderr, not
  // as a returned error.
  auto ok =
      invoke("ssh_exec_command",
             {{"target", {{"host", "127.0.0.1"}, {"port", s.port()}, {"user", kTestUser}, {"password", kTestPassword}}},
              {"command", "id -un"}},
             home.path());
  ASSERT_EQ(ok.code, 0) << ok.err;
  EXPECT_EQ(ok.reply["stdout"], "frimtest\n");

  auto bad =
      invoke("ssh_exec_command",
             {{"target", {{"host", "127.0.0.1"}, {"port", s.port()}, {"user", kTestUser}, {"password", "wrong"}}},
              {"command", "true"}},
             home.path());
  EXPECT_EQ(bad.code, 1);
  // A failed login writes a one-line "[ssh] auth failed" record listing the server's methods, then
  // the user-facing message.
  EXPECT_EQ(bad.err, "[ssh] auth failed user=frimtest host=127.0.0.1:" + port +
                         " type=password server_methods=publickey, password\n"
                         "SSH authentication failed for frimtest@127.0.0.1 (method: password). Server accepts: "
                         "publickey, password. Check the credentials and server auth settings.\n");

  // Any authType but exactly "key" means password; without one nothing is tried.
  for (const char* type : {"Key", " key", ""}) {
    auto t = password_target(s.port(), std::nullopt);
    t.auth_type = type;
    auto c = ssh::connect(t);
    ASSERT_FALSE(c) << type;
    EXPECT_EQ(c.error(), "SSH password is required") << type;
  }
  // An empty password counts as missing, just like no password at all.
  auto empty = ssh::connect(password_target(s.port(), ""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "SSH password is required");
}

TEST(SshConnection, KeyboardInteractiveOnlyServer) {
  FRIM_REQUIRE_ROOT();
  TempHome home;
  // This server offers only keyboard-interactive. A password target still logs in, so the password
  // answers its prompt.
  Sshd& s = kbd_sshd();
  auto c = ssh::connect(password_target(s.port()));
  ASSERT_TRUE(c) << c.error();
  auto out = ssh::exec_raw(**c, "id -un", std::nullopt, 10'000);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout, "frimtest\n");
  ssh::disconnect(std::move(*c));

  auto wrong = ssh::connect(password_target(s.port(), "wrong"));
  ASSERT_FALSE(wrong);
  // The failure message still names the method as password, taken from the target, while listing
  // what the server accepts.
  EXPECT_EQ(
      wrong.error(),
      "SSH authentication failed for frimtest@127.0.0.1 (method: password). Server accepts: keyboard-interactive. "
      "Check the credentials and server auth settings.");
}

TEST(SshConnection, ClosedPortFailsWithTheConnectText) {
  FRIM_REQUIRE_ROOT();
  TempHome home;
  // Nothing listens on this port, so the connect is refused at once.
  std::uint16_t port = Sshd::free_port();
  auto c = ssh::connect(key_target(port));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(),
            "SSH connect to 127.0.0.1:" + std::to_string(port) + " failed: Connection refused (os error 111)");
}

TEST(SshConnection, SilentPortCannotHangTheSetUp) {
  // No root is needed here because no sshd is started.
  TempHome home;
  // The inactivity limit is shortened to 1 s, so a silent server fails quickly.
  ShortLimits limits({.inactivity = std::chrono::milliseconds(1000)});
  // Accepts TCP (the kernel completes the handshake from the backlog) and never speaks.
  int srv = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(srv, 4), 0);
  socklen_t len = sizeof a;
  // The zeroed address asks for port 0, so the kernel picks a free port; getsockname reads it
  // back.
  getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
  std::uint16_t port = ntohs(a.sin_port);

  auto start = std::chrono::steady_clock::now();
  auto c = ssh::connect(password_target(port));
  auto took = std::chrono::steady_clock::now() - start;
  ::close(srv);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(),
            "SSH connect to 127.0.0.1:" + std::to_string(port) + " failed: no complete packet from the server for 1 s");
  // The failure must come from the 1 s limit, not from a longer wait, hence the range of 1 s up to
  // 4 s.
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(4));
}

TEST(SshConnection, DisconnectAfterTheServerWentAway) {
  FRIM_REQUIRE_ROOT();
  TempHome home;
  // The test uses its own server instead of the shared one, because it stops it.
  Sshd s;
  auto c = ssh::connect(key_target(s.port()));
  ASSERT_TRUE(c) << c.error();
  // Ends the session from the server side, then the whole server.
  auto out = ssh::exec_raw(**c, "kill -TERM $PPID", std::nullopt, 5'000);
  s.stop();
  ssh::disconnect(std::move(*c));  // returns normally
  SUCCEED();
}

}  // namespace
