#pragma once
// Helpers shared by the SSH tests: the servers, a fresh HOME per test, targets, running
// commands as the test account, and calling the command table through frim-invoke.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "link_proxy.hpp"
#include "ssh/connection.hpp"
#include "ssh/target.hpp"
#include "sshd_fixture.hpp"
#include "support/driver.hpp"
#include "util/json.hpp"
#include "util/process.hpp"

namespace frim::testing {

#define FRIM_REQUIRE_ROOT()                                                    \
  do {                                                                         \
    if (!::frim::testing::is_root()) GTEST_SKIP() << "needs root to run sshd"; \
  } while (0)

// Servers shared by the tests of one process.
inline Sshd& main_sshd() {
  static Sshd s;
  return s;
}
// Keyboard-interactive only (through PAM).
inline Sshd& kbd_sshd() {
  static Sshd s(SshdOptions{.use_pam = true, .password = false, .pubkey = false, .kbd_interactive = true});
  return s;
}

// Folder first on the PATH of `fake_path_sshd`'s remote commands.
inline const fs::path& fake_bin() {
  struct Dir {
    fs::path p = make_temp_dir("frim-ssh-fakebin.");
    ~Dir() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  };
  static Dir d;
  return d.p;
}
inline Sshd& fake_path_sshd() {
  static Sshd s(SshdOptions{.extra_path = fake_bin().string()});
  return s;
}

// A stand-in program in `fake_bin` while it lives.
class FakeProgram {
 public:
  FakeProgram(const std::string& name, const std::string& script) : path_(fake_bin() / name) {
    write_file(path_, "#!/bin/sh\n" + script + "\n", fs::perms(0755));
  }
  ~FakeProgram() {
    std::error_code ec;
    fs::remove(path_, ec);
  }

 private:
  fs::path path_;
};

// The connection limits shortened for one test, so a time-out is reached in a second or
// two; the real ones come back afterwards.
class ShortLimits {
 public:
  explicit ShortLimits(ssh::Limits l) { ssh::set_limits_for_testing(l); }
  ~ShortLimits() { ssh::set_limits_for_testing(ssh::Limits{}); }
  ShortLimits(const ShortLimits&) = delete;
  ShortLimits& operator=(const ShortLimits&) = delete;
};

// A fresh HOME (and so a fresh known-hosts file) for this process while it lives.
class TempHome {
 public:
  TempHome() : dir_(make_temp_dir("frim-ssh-home.", fs::perms(0700))) {
    if (const char* h = std::getenv("HOME")) old_ = h;
    setenv("HOME", dir_.c_str(), 1);
  }
  ~TempHome() {
    if (old_)
      setenv("HOME", old_->c_str(), 1);
    else
      unsetenv("HOME");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }
  fs::path known_hosts() const { return dir_ / ".ssh" / "known_hosts"; }

 private:
  fs::path dir_;
  std::optional<std::string> old_;
};

inline ssh::SshTarget key_target(std::uint16_t port, const fs::path& key = client_keys().ed25519) {
  ssh::SshTarget t;
  t.host = "127.0.0.1";
  t.port = port;
  t.user = kTestUser;
  t.auth_type = "key";
  t.key_path = key.string();
  return t;
}

inline ssh::SshTarget password_target(std::uint16_t port, std::optional<std::string> password = kTestPassword) {
  ssh::SshTarget t;
  t.host = "127.0.0.1";
  t.port = port;
  t.user = kTestUser;
  t.auth_type = "password";
  t.password = std::move(password);
  return t;
}

inline Json target_json(std::uint16_t port, const fs::path& key = client_keys().ed25519) {
  return Json{
      {"host", "127.0.0.1"}, {"port", port}, {"user", kTestUser}, {"authType", "key"}, {"keyPath", key.string()}};
}

// One call through the headless command runner, with HOME pointing at `home`. Large
// arguments go over standard input, since one program argument is limited to 128 KiB.
inline Invoked invoke(const std::string& cmd, const Json& args, const fs::path& home) {
  return invoke(cmd, args,
                InvokeOptions{.env = {{"HOME", home.string()}},
                              .over_stdin = args.dump().size() > 100'000,
                              .timeout = std::chrono::minutes(3)});
}

// The error text of a failed call.
inline std::string error_of(const Invoked& inv) { return inv.error; }

// Runs a shell script as the test account; returns its exit status and output.
inline process::Output as_user(const std::string& script) {
  process::Options o;
  o.argv = {"runuser", "-u", kTestUser, "--", "bash", "-c", script};
  o.cwd = "/tmp";
  auto r = process::run(o);
  if (!r) throw std::runtime_error("runuser failed to start");
  return *r;
}

// A scratch folder owned by the test account, removed afterwards.
class UserDir {
 public:
  UserDir() : dir_(make_temp_dir("frim-ssh-ws.")) {
    const passwd& pw = test_account();
    if (::chown(dir_.c_str(), pw.pw_uid, pw.pw_gid) != 0) throw std::runtime_error("chown failed");
  }
  ~UserDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }
  std::string str() const { return dir_.string(); }

 private:
  fs::path dir_;
};

// Base of the command tests: a fresh HOME, calls through frim-invoke.
class RemoteCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!is_root()) GTEST_SKIP() << "needs root to run sshd";
    home_.emplace();
  }
  Invoked call(const std::string& cmd, Json args) { return invoke(cmd, args, home_->path()); }
  // The reply of a call that must succeed.
  Json ok(const std::string& cmd, Json args) {
    auto r = call(cmd, std::move(args));
    EXPECT_EQ(r.code, 0) << cmd << ": " << r.err;
    return r.reply;
  }
  // The error text of a call that must fail.
  std::string fails(const std::string& cmd, Json args) {
    auto r = call(cmd, std::move(args));
    EXPECT_EQ(r.code, 1) << cmd << " answered " << r.out;
    return error_of(r);
  }
  Json target() { return target_json(main_sshd().port()); }
  // A target nothing listens on: a call that reaches the network fails.
  Json unreachable() { return target_json(closed_port_); }

  std::optional<TempHome> home_;
  std::uint16_t closed_port_ = Sshd::free_port();
};

// The keys of a JSON object, in order.
inline std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// The host field `ssh-keygen -H` writes for `name` (a `|1|salt|hash` entry).
inline std::string hashed_by_ssh_keygen(const fs::path& dir, const std::string& name, const std::string& key_line) {
  fs::path f = dir / "to-hash";
  write_file(f, name + " " + key_line + "\n");
  EXPECT_EQ(run_program({"ssh-keygen", "-q", "-H", "-f", f.string()}), 0);
  std::string line = read_file(f);
  fs::remove(f);
  fs::remove(f.string() + ".old");
  EXPECT_EQ(line.rfind("|1|", 0), 0u) << line;
  return line.substr(0, line.find(' '));
}

}  // namespace frim::testing
