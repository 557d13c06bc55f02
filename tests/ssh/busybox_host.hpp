#pragma once
// A host whose tools are BusyBox's applets and nothing else, reached as an account whose
// login shell is dash: what small images give a remote command (no GNU options anywhere).
#include <sstream>

#include "login_accounts.hpp"
#include "ssh_test_support.hpp"

namespace frim::testing {

inline constexpr const char* kBusyBox = "/usr/bin/busybox";

// A folder with a link to BusyBox for each of its applets; the PATH of `busybox_sshd`.
inline const fs::path& busybox_bin() {
  struct Dir {
    fs::path p = make_temp_dir("frim-busybox.");
    Dir() {
      process::Options o;
      o.argv = {kBusyBox, "--list"};
      auto r = process::run(o);
      if (!r) return;
      std::istringstream names(r->out);
      for (std::string name; std::getline(names, name);)
        if (!name.empty()) fs::create_symlink(kBusyBox, p / name);
    }
    ~Dir() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  };
  static Dir d;
  return d.p;
}

inline Sshd& busybox_sshd() {
  static Sshd s(SshdOptions{.path = busybox_bin().string()});
  return s;
}

inline const LoginAccountKind& busybox_account_kind() {
  static const LoginAccountKind kind{"frimtest-bb", "/usr/bin/dash", {}};
  return kind;
}

// The BusyBox account, or nullopt with the reason when this machine cannot have one.
inline std::optional<Account> busybox_account(std::string& why_not) {
  if (::access(kBusyBox, X_OK) != 0) {
    why_not = std::string(kBusyBox) + " is not installed (tools/setup.sh installs busybox-static)";
    return std::nullopt;
  }
  return login_account(busybox_account_kind(), why_not);
}

inline Json account_target(std::uint16_t port, const std::string& user) {
  return Json{{"host", "127.0.0.1"},
              {"port", port},
              {"user", user},
              {"authType", "key"},
              {"keyPath", client_keys().ed25519.string()}};
}

}  // namespace frim::testing
