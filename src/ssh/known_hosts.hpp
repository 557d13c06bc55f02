#pragma once
#include <libssh/libssh.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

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
enum class HostLookup { Known, Unusable, Failed, Unreadable };

// Looks `server_key` up in `file` under the host's look-up name: the same key of the
// same type is known; the same type with another key, an undecodable matching key or
// non-UTF-8 content fail; a file that cannot be opened, or has no line for the host's
// key type, is unusable. For an unreadable file `why` gets the reason.
HostLookup lookup_host_key(const std::string& file, std::string_view host, std::uint16_t port, ssh_key server_key,
                           std::string* why = nullptr);

// Appends "host key\n" (one write, a line feed first when the file is empty or lacks
// its final one) to a regular file only. False on any failure.
bool learn_host_key(const std::string& home, std::string_view host, std::uint16_t port, ssh_key server_key);

// Accepts the server's host key (learning an unknown host) or says why it is refused.
std::expected<void, std::string> check_host_key(std::string_view host, std::uint16_t port, ssh_key server_key);

}  // namespace frim::ssh
