#pragma once
#include <libssh/libssh.h>

#include <expected>
#include <memory>
#include <string>

#include "ssh/target.hpp"

namespace frim::ssh {

struct KeyDeleter {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using PrivateKey = std::unique_ptr<ssh_key_struct, KeyDeleter>;

// `keyPath` (blank: "~/.ssh/id_ed25519") with a leading "~/" expanded from HOME, else
// USERPROFILE, their trailing slashes dropped.
std::string private_key_path(const SshTarget& target);

// Reads and, when needed, decrypts the user's private key. The file must be a regular
// file of sane size, so a device or a huge file cannot exhaust memory.
std::expected<PrivateKey, std::string> load_private_key(const SshTarget& target);

}  // namespace frim::ssh
