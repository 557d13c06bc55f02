// ssh_probe_connection and ssh_exec_command through the command table, against a real
// OpenSSH server.
#include <gtest/gtest.h>

#include <sstream>

#include "ssh_test_support.hpp"

using namespace frim::testing;
using frim::Json;
namespace process = frim::process;

namespace {

std::string local(const std::string& cmd) {
  auto r = frim::process::run({.argv = {"sh", "-c", cmd}});
  std::string out = r ? r->out : "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class SshProbe : public RemoteCommandTest {};

TEST_F(SshProbe, ConnectsAndReportsTheRemoteSide) {
  // The expected message joins the user, the local hostname and the uname output with an em dash,
  // so the probe must have run on this same machine.
  Json reply = ok("ssh_probe_connection", {{"target", target()}});
  // uname -srmo prints the kernel name, kernel release, machine and operating system on one line.
  std::string host = local("hostname"), system = local("uname -srmo");
  Json expected = {{"ok", true},
                   {"remoteUser", kTestUser},
                   {"remoteHost", host},
                   {"authMethod", "key"},
                   {"message", "Connected as frimtest@" + host + " \u2014 " + system}};
  EXPECT_EQ(reply.dump(), expected.dump());  // members and their order

  // authMethod repeats authType as received, whatever authenticated.
  Json pw = {{"host", "127.0.0.1"}, {"port", main_sshd().port()}, {"user", kTestUser}, {"password", kTestPassword}};
  // pw has no authType member at all, yet the reply names "password".
  EXPECT_EQ(ok("ssh_probe_connection", {{"target", pw}})["authMethod"], "password");
}

// The probe calls uname on the remote side. When that command fails, the call still succeeds: ok
// is false, the three identity members are null and the fake's stderr, without its newline,
// becomes the message.
TEST_F(SshProbe, AFailingProbeCommandIsAReplyNotAnError) {
  FakeProgram uname("uname", "echo 'uname: unrecognized option' >&2; exit 3");
  Json reply = ok("ssh_probe_connection", {{"target", target_json(fake_path_sshd().port())}});
  Json expected = {{"ok", false},
                   {"remoteUser", nullptr},
                   {"remoteHost", nullptr},
                   {"authMethod", nullptr},
                   {"message", "uname: unrecognized option"}};
  EXPECT_EQ(reply.dump(), expected.dump());
}

TEST_F(SshProbe, ConnectionFailuresAreErrors) {
  // The port in unreachable() is closed; os error 111 is Linux's ECONNREFUSED.
  EXPECT_EQ(fails("ssh_probe_connection", {{"target", unreachable()}}),
            "SSH connect to 127.0.0.1:" + std::to_string(closed_port_) + " failed: Connection refused (os error 111)");
  Json blank = target();
  blank["host"] = "   ";
  // A host made only of spaces trims to nothing and is refused by name, with no connection
  // attempt.
  EXPECT_EQ(fails("ssh_probe_connection", {{"target", blank}}), "SSH host is empty");
  // The argument reader's refusals come before any connection.
  Json null_port = target();
  null_port["port"] = nullptr;
  EXPECT_EQ(fails("ssh_probe_connection", {{"target", null_port}}),
            "invalid args `target` for command `ssh_probe_connection`: invalid type: null, expected u16");
  EXPECT_EQ(fails("ssh_probe_connection", Json::object()),
            "invalid args `target` for command `ssh_probe_connection`: missing required key");
}

class SshExecCommand : public RemoteCommandTest {
 protected:
  // With no timeout given, timeoutMs is left out of the arguments entirely. That differs from
  // sending an explicit null, which is tested further down.
  Json exec(const std::string& command, Json timeout = nullptr) {
    Json args = {{"target", target()}, {"command", command}};
    if (!timeout.is_null()) args["timeoutMs"] = timeout;
    return ok("ssh_exec_command", args);
  }
};

TEST_F(SshExecCommand, OutputsAndExitCodes) {
  struct Case {
    const char* command;
    const char* out;
    const char* err;
    int code;
  };
  // The empty command succeeds with no output. A shell killed by a signal has no exit status and
  // reports -1.
  const Case cases[] = {
      {"echo hello; echo oops >&2; exit 2", "hello\n", "oops\n", 2},
      {"", "", "", 0},
      {"printf 'a\\377b'",
       "a\xEF\xBF\xBD"
       "b",
       "", 0},  // invalid UTF-8 becomes U+FFFD
      {"kill -KILL $$", "", "", -1},
      // Standard input is at its end at once, as with the local runner's /dev/null.
      {"cat; echo read-all", "read-all\n", "", 0},
  };
  for (const auto& c : cases) {
    Json r = exec(c.command);
    EXPECT_EQ(r["command"], c.command);
    // cwd holds the target's host string, not a remote directory.
    EXPECT_EQ(r["cwd"], "127.0.0.1");
    EXPECT_TRUE(r["cwdFallbackWarning"].is_null());
    EXPECT_EQ(r["stdout"], c.out) << c.command;
    EXPECT_EQ(r["stderr"], c.err) << c.command;
    EXPECT_EQ(r["exitCode"], c.code) << c.command;
    EXPECT_TRUE(r["durationMs"].is_number_unsigned());
  }
}

TEST_F(SshExecCommand, TimeOutNotice) {
  struct Case {
    const char* command;
    const char* stderr_text;
  };
  // When stderr is empty, the notice stands alone. Otherwise one "\n" is added before the notice:
  // "partial\n" becomes "partial\n\n[frim]…", and " " becomes " \n[frim]…".
  const Case cases[] = {
      {"sleep 20", "[frim] Remote command timed out after 700ms and was terminated."},
      {"echo partial >&2; sleep 20", "partial\n\n[frim] Remote command timed out after 700ms and was terminated."},
      {"printf ' ' >&2; sleep 20", " \n[frim] Remote command timed out after 700ms and was terminated."},
  };
  for (const auto& c : cases) {
    Json r = exec(c.command, 700);
    EXPECT_EQ(r["exitCode"], -1) << c.command;
    EXPECT_EQ(r["stderr"], c.stderr_text) << c.command;
    EXPECT_GE(r["durationMs"].get<std::uint64_t>(), 700u);
  }
}

TEST_F(SshExecCommand, CapsArgumentsAndTheRecordShape) {
  // The command writes 9,000,000 bytes to stdout. The reply keeps 8,388,608 of them (8 MiB), while
  // stderr still arrives whole.
  Json big = exec("head -c 9000000 /dev/zero | tr '\\0' a; echo fine >&2");
  EXPECT_EQ(big["stdout"].get<std::string>().size(), 8'388'608u);
  EXPECT_EQ(big["stderr"], "fine\n");

  Json spaced = target();
  spaced["host"] = " 127.0.0.1 ";
  Json r = ok("ssh_exec_command", {{"target", spaced}, {"command", "echo x"}, {"timeoutMs", nullptr}});
  // The connection trims the host, but cwd repeats it untrimmed.
  EXPECT_EQ(r["cwd"], " 127.0.0.1 ");
  const std::vector<std::string> shape = {"command", "cwd",      "cwdFallbackWarning", "stdout",
                                          "stderr",  "exitCode", "durationMs"};
  EXPECT_EQ(keys_of(r), shape);

  // The local runner answers with the same record, member for member.
  auto local_reply = call("run_shell_command", {{"cwd", "/tmp"}, {"command", "echo x"}, {"timeoutMs", nullptr}});
  // The shape is only compared when the local call succeeded.
  if (local_reply.code == 0) {
    EXPECT_EQ(keys_of(local_reply.reply), shape);
  }

  // The target is unreachable, so these texts prove the arguments are checked before any
  // connection is tried.
  EXPECT_EQ(fails("ssh_exec_command", {{"target", unreachable()}, {"command", "true"}, {"timeoutMs", -1}}),
            "invalid args `timeoutMs` for command `ssh_exec_command`: expected a non-negative whole number or null, "
            "found a number");
  // 1000.0 is written into the JSON with a fraction, so even a whole value is refused.
  EXPECT_EQ(fails("ssh_exec_command", {{"target", unreachable()}, {"command", "true"}, {"timeoutMs", 1000.0}}),
            "invalid args `timeoutMs` for command `ssh_exec_command`: expected a non-negative whole number or null, "
            "found a number with a fraction or exponent");
  EXPECT_EQ(fails("ssh_exec_command", {{"target", unreachable()}, {"command", nullptr}}),
            "invalid args `command` for command `ssh_exec_command`: expected a string, found null");
}

TEST_F(SshExecCommand, CallsRunSideBySide) {
  // Eight commands of one second each, in one process: together they take about one.
  process::Options o;
  o.argv = {FRIM_INVOKE, "--stdin"};
  // HOME points at the temporary home, so the learned known_hosts line lands there.
  o.env_set = {{"HOME", home_->path().string()}};
  o.stdin_mode = process::Stdin::Pipe;
  process::RunOptions ro;
  for (int i = 0; i < 8; ++i)
    ro.stdin_data += Json{{"id", i},
                          {"cmd", "ssh_exec_command"},
                          {"args", {{"target", target()}, {"command", "sleep 1; echo " + std::to_string(i)}}}}
                         .dump() +
                     "\n";
  ro.timeout = std::chrono::seconds(60);
  auto start = std::chrono::steady_clock::now();
  auto r = process::run(o, ro);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  int answered = 0;
  // One reply line comes back per request. Each is matched to its request by id, not by its
  // position in the output.
  std::istringstream lines(r->out);
  for (std::string line; std::getline(lines, line);) {
    Json j = Json::parse(line);
    ASSERT_TRUE(j["ok"].get<bool>()) << line;
    EXPECT_EQ(j["reply"]["stdout"], std::to_string(j["id"].get<int>()) + "\n");
    ++answered;
  }
  EXPECT_EQ(answered, 8);
  // Run one after another, the eight sleeps would need at least 8 s.
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
