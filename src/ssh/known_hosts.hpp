#pragma once
#include <libssh/libssh.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Trust on first use against the user's known-hosts file, checked by our own code right
// after the key exchange: nothing is cached, the file is read anew for every check.
namespace frim::ssh {

// $HOME when set (even empty), else the account's home directory.
std::optional<std::string> home_dir();
std::optional<std::string> known_hosts_path();

// "host" for port 22, "[host]:port" otherwise.
std::string lookup_name(std::string_view host, std::uint16_t port);

// Unreadable: the file is there but cannot be read to its end (no regular file, over
// 64 MiB, a read error); trusting or learning a key then would ignore what it says.
// Revoked: a "@revoked" line for the host holds the server's key.
// Failed: the host's lines hold other keys only (a changed key, to ssh).
enum class HostLookup { Known, Unusable, Failed, Unreadable, Revoked };

// Where the look-up found what it decided by, for the refusal to say.
struct HostKeyFindings {
  // Why an unreadable file could not be read.
  std::string why;
  // The last line for the host with another key, and that key's type.
  std::size_t changed_line = 0;
  std::string recorded_type;
  // The first line revoking the key.
  std::size_t revoked_line = 0;
  // Lines for the host whose key ssh would not read either (passed over).
  std::vector<std::size_t> unread_lines;
};

// Whether a line's host field (comma-separated patterns with "*", "?" and negating "!",
// or one hashed "|1|salt|hash" name) names the host at `port`, as OpenSSH reads it:
// letter case aside, port 22 as the bare host, others as "[host]:port".
bool host_field_matches(std::string_view hosts, std::string_view host, std::uint16_t port);

// Looks `server_key` up in `file` among the lines for the host, read and decided as
// OpenSSH reads and decides them: a line whose key ssh would not read is passed over; a
// "@revoked" line holding the key revokes it; else any line holding it makes it known,
// and other keys without it fail; a file that cannot be opened, or no line with a key
// for the host, is unusable. "@cert-authority" lines count for nothing.
HostLookup lookup_host_key(const std::string& file, std::string_view host, std::uint16_t port, ssh_key server_key,
                           HostKeyFindings* findings = nullptr);

// The host key algorithms `offered` (a comma-separated list), in the order ssh asks for
// them: as they are when the known-hosts file holds a key of the first one's type for
// the host, else those whose key type it holds first. Only then is the key the server
// shows one the file can vouch for. A file that cannot be read leaves the order.
std::string host_key_algorithms(std::string_view host, std::uint16_t port, std::string_view offered);

// Appends "host key\n" (one write, a line feed first when the file is empty or lacks
// its final one) to a regular file only. False on any failure.
bool learn_host_key(const std::string& home, std::string_view host, std::uint16_t port, ssh_key server_key);

// Accepts the server's host key (learning an unknown host) or says why it is refused.
std::expected<void, std::string> check_host_key(std::string_view host, std::uint16_t port, ssh_key server_key);

}  // namespace frim::ssh
