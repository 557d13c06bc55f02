#pragma once
#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "ssh/target.hpp"

namespace frim::ssh {

using Clock = std::chrono::steady_clock;

// One open, authenticated connection, owned by one command. The session runs in
// non-blocking mode; every wait goes through `pump`, our own poll loop, which also sends
// the keep-alives and ends the connection after the inactivity limit.
class Connection {
 public:
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Releases the connection without a disconnect message.
  ~Connection();

  ssh_session session() const { return session_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }

  // Waits for the socket until `until` at most, lets the library handle what arrived,
  // then sends a keep-alive when one is due. False once the connection is gone (the
  // peer closed it, an error, or the inactivity limit).
  bool pump(Clock::time_point until);
  // Our own requests count as activity for the inactivity limit.
  void touch();
  bool alive() const;
  // The reason the connection ended, else the library's last error.
  std::string error_text() const;

  // Repeats a non-blocking library call while it answers "again", pumping in between.
  template <class Op>
  int drive(Op op, int again) {
    for (;;) {
      int rc = op();
      if (rc != again) return rc;
      if (!pump(Clock::time_point::max())) {
        int last = op();
        return last == again ? -1 : last;
      }
    }
  }

 private:
  friend std::expected<std::unique_ptr<Connection>, std::string> connect(const SshTarget& target);
  friend void disconnect(std::unique_ptr<Connection> conn);
  Connection() = default;
  void end(std::string reason);

  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  int fd_ = -1;
  std::string host_;
  std::uint16_t port_ = 22;
  bool authenticated_ = false;
  std::string dead_reason_;
  ssh_counter_struct socket_counter_{};
  std::uint64_t seen_in_bytes_ = 0;
  Clock::time_point last_rx_{};
  Clock::time_point last_request_{};
  Clock::time_point last_keepalive_{};
  int keepalives_unanswered_ = 0;
};

using ConnectionPtr = std::unique_ptr<Connection>;

// Inactivity limit and keep-alive rhythm of every connection.
inline constexpr std::chrono::seconds kInactivityLimit{15};
inline constexpr std::chrono::seconds kKeepAliveInterval{10};
inline constexpr int kKeepAliveLimit = 3;

// Normalises the target, opens TCP, runs the handshake, checks the host key against the
// known-hosts file and authenticates. The error is the text the user sees.
std::expected<ConnectionPtr, std::string> connect(const SshTarget& target);

// Sends the disconnect message and releases the connection; never fails.
void disconnect(ConnectionPtr conn);

// The authentication methods a server still accepts, as shown in a failure.
std::string format_method_set(int methods);

}  // namespace frim::ssh
