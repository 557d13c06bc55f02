#pragma once
// Test accounts whose login shells and start-up files are of the kinds users have: sshd
// runs every remote command through the account's login shell, so only a real account
// shows what that shell does to it. Created once per machine (like the quiet bash
// account of sshd_fixture.hpp), their start-up files written at each use.
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sshd_fixture.hpp"

namespace frim::testing {

struct LoginAccountKind {
  const char* name;
  const char* shell;
  // Start-up files, relative to the home folder, and their text.
  std::vector<std::pair<std::string, std::string>> files;
};

// A bash whose .bashrc greets before its interactive guard (as some distributions'
// default files do), a zsh whose .zshenv prints a last-login line and a line on
// standard error, and fish, whose config.fish greets.
inline const std::vector<LoginAccountKind>& chatty_account_kinds() {
  static const std::vector<LoginAccountKind> kinds = {
      {"frimtest-greet",
       "/bin/bash",
       {{".bashrc", "echo 'Welcome!'\ncase $- in *i*) ;; *) return;; esac\necho interactive\n"}}},
      {"frimtest-zsh",
       "/usr/bin/zsh",
       {{".zshenv", "echo 'Last login: Mon Dec 1 10:32:07 2026'\necho 'zsh: hello' >&2\n"}}},
      {"frimtest-fish", "/usr/bin/fish", {{".config/fish/config.fish", "echo 'Welcome to fish!'\n"}}},
  };
  return kinds;
}

struct Account {
  std::string name;
  std::string home;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The account of `kind`, or nullopt with the reason when it cannot be made here.
inline std::optional<Account> login_account(const LoginAccountKind& kind, std::string& why_not) {
  if (!is_root()) {
    why_not = "needs root to create test accounts";
    return std::nullopt;
  }
  if (::access(kind.shell, X_OK) != 0) {
    why_not = std::string(kind.shell) + " is not installed (tools/setup.sh installs it)";
    return std::nullopt;
  }
  int lock = ::open("/tmp/frim-sshd-test-user.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  flock(lock, LOCK_EX);
  if (!getpwnam(kind.name)) run_program({"useradd", "-m", "-s", kind.shell, kind.name});
  run_program({"usermod", "-s", kind.shell, kind.name});
  // sshd refuses an account whose password is locked, even for a key.
  run_program({"sh", "-c", std::string("echo '") + kind.name + ":" + kTestPassword + "' | chpasswd"});
  flock(lock, LOCK_UN);
  ::close(lock);
  passwd* p = getpwnam(kind.name);
  if (!p) {
    why_not = std::string("could not create the account ") + kind.name;
    return std::nullopt;
  }
  Account a{p->pw_name, p->pw_dir, p->pw_uid, p->pw_gid};
  for (const auto& [rel, text] : kind.files) {
    fs::path file = fs::path(a.home) / rel;
    fs::create_directories(file.parent_path());
    write_file(file, text);
    for (fs::path q = file; q != fs::path(a.home); q = q.parent_path())
      if (::chown(q.c_str(), a.uid, a.gid) != 0) break;
  }
  return a;
}

}  // namespace frim::testing
