#pragma once
#include <libssh/libssh.h>

#include <cstdint>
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

enum class HostLookup { Known, Unusable, Failed };

// Looks `server_key` up in `file` under the host's look-up name: the same key of the
// same type is known; the same type with another key, an undecodable matching key,
// a read error (a folder among them) or non-UTF-8 content fail; anything else is
// unusable, and so is a FIFO, a device or a file of more than 64 MiB (never read).
HostLookup lookup_host_key(const std::string& file, std::string_view host, std::uint16_t port,
                           ssh_key server_key);

// Appends "host key\n" (one write, a line feed first when the file is empty or lacks
// its final one) to a regular file only. False on any failure.
bool learn_host_key(const std::string& home, std::string_view host, std::uint16_t port, ssh_key server_key);

// Accepts or rejects the server's host key; learns unknown hosts.
bool check_host_key(std::string_view host, std::uint16_t port, ssh_key server_key);

}  // namespace frim::ssh
