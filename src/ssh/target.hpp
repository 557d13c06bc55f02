#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace frim::ssh {

// Where a remote command connects and how it authenticates, kept exactly as received:
// trimming, the blank-user fallback and port 0 -> 22 belong to `connect`.
struct SshTarget {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string auth_type = "password";
  std::optional<std::string> key_path;
  std::optional<std::string> key_passphrase;
  std::optional<std::string> password;
};

std::string default_auth_type();

// Reads the record from an object (by member, keys examined in ascending byte order)
// or an array (by position). The error is the reader's own description.
std::expected<SshTarget, std::string> read_target(const Json& value);

}  // namespace frim::ssh
