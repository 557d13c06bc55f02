#pragma once
#include <libssh/libssh.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "ssh/target.hpp"

namespace frim::ssh {

using Clock = std::chrono::steady_clock;

// The time limits of every connection.
struct Limits {
  // No whole packet from the server and no request of ours for this long ends the
  // connection; the library's own keep-alives do not count.
  std::chrono::milliseconds inactivity{15'000};
  // Once authenticated: a keep-alive whenever this long passes without a packet.
  std::chrono::milliseconds keep_alive_interval{10'000};
  // The connection ends when one more keep-alive would be due with this many unanswered.
  int keep_alive_limit = 3;
  // From the start of `connect` to an authenticated connection: TCP, the server's
  // identification, key exchange, host-key check and authentication together.
  std::chrono::milliseconds setup{30'000};
};

// The limits connections start with now.
Limits limits();
// Lets tests reach the time-outs without waiting the real ones. Call it while no
// connection is being opened; `Limits{}` puts the real ones back.
void set_limits_for_testing(const Limits& limits);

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
  // peer closed it, an error, the inactivity limit, or the set-up limit while not yet
  // authenticated). Without `watch_input` only the time passes: for a caller that has
  // seen the waiting bytes and needs more of them.
  bool pump(Clock::time_point until, bool watch_input = true);
  // Our own requests count as activity for the inactivity limit.
  void touch();
  // Channel data of ours is on its way. Until the socket has sent all of it, the peer's
  // acknowledgements of it count as activity: a slow link that still takes our data is
  // alive, while one that takes nothing ends after the inactivity limit like a silent
  // server (our own attempts to send do not count).
  void sending();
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
  void note_packets(Clock::time_point now);
  void note_sending(Clock::time_point now);
  Clock::time_point last_activity() const { return std::max({last_rx_, last_request_, last_acked_}); }

  ssh_session session_ = nullptr;
  ssh_event event_ = nullptr;
  int fd_ = -1;
  std::string host_;
  std::uint16_t port_ = 22;
  bool authenticated_ = false;
  bool setup_expired_ = false;
  std::string dead_reason_;
  Limits limits_{};
  Clock::time_point setup_deadline_{};
  // Whole packets as the library decrypted them: a server that trickles a byte now and
  // then is not active until a packet is complete.
  ssh_counter_struct packet_counter_{};
  std::uint64_t seen_packets_ = 0;
  Clock::time_point last_rx_{};
  Clock::time_point last_request_{};
  bool sending_ = false;
  std::uint64_t acked_bytes_ = 0;
  Clock::time_point last_acked_{};
  Clock::time_point last_keepalive_{};
  int keepalives_unanswered_ = 0;
};

using ConnectionPtr = std::unique_ptr<Connection>;

// Lines the server may send before its identification line.
inline constexpr int kMaxLinesBeforeIdentification = 20;

// Refuses a NUL in the host, user, password, key path or passphrase: the library and
// the system take them as C strings and would silently use only what stands before it.
std::expected<void, std::string> check_no_nul(const SshTarget& target);

// Normalises the target, opens TCP, runs the handshake, checks the host key against the
// known-hosts file and authenticates. The error is the text the user sees.
std::expected<ConnectionPtr, std::string> connect(const SshTarget& target);

// Sends the disconnect message and releases the connection; never fails.
void disconnect(ConnectionPtr conn);

// The authentication methods a server still accepts, as shown in a failure.
std::string format_method_set(int methods);

}  // namespace frim::ssh
