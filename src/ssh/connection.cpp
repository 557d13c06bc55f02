#include "ssh/connection.hpp"

#include <libssh/server.h>  // ssh_send_keepalive
#include <linux/sockios.h>
#include <linux/tcp.h>  // tcp_info with the acknowledged byte count
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ssh/keys.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/text.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace frim::ssh {
namespace {

// The client's preferences, in order. The library drops the names it cannot offer and
// adds the two markers at the end of the key-exchange list itself.
constexpr const char* kKeyExchange =
    "mlkem768x25519-sha256,curve25519-sha256,curve25519-sha256@libssh.org,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group18-sha512,diffie-hellman-group17-sha512,"
    "diffie-hellman-group16-sha512,diffie-hellman-group15-sha512,diffie-hellman-group14-sha256,"
    "ext-info-c,kex-strict-c-v00@openssh.com";
constexpr const char* kHostKeys =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* kMacs = "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
constexpr const char* kCompression = "none,zlib,zlib@openssh.com";
// "ssh-rsa" last, so an RSA key still signs with SHA-1 for a server that names no
// better hash.
constexpr const char* kPublicKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
constexpr std::uint64_t kRekeyBytes = 1ull << 30;
constexpr std::uint32_t kRekeySeconds = 3600;
constexpr int kKbdIntRounds = 8;
constexpr std::chrono::milliseconds kAckLookInterval{100};

struct Normalised {
  std::string host;
  std::uint16_t port;
  std::string user;
};

Normalised normalise(const SshTarget& t) {
  Normalised n;
  n.host = std::string(text::trim(t.host));
  n.port = t.port == 0 ? 22 : t.port;
  std::string_view user = text::trim(t.user);
  if (!user.empty()) {
    n.user = std::string(user);
  } else if (const char* env = std::getenv("USER"); env && text::is_valid_utf8(env)) {
    n.user = env;
  } else {
    n.user = "root";
  }
  return n;
}

int millis_until(Clock::time_point now, Clock::time_point t) {
  if (t <= now) return 0;
  auto left = t - now;
  // Long waits are cut into slices; the caller's loop simply comes round again.
  if (left > std::chrono::seconds(60)) return 60'000;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// "15 s", or "1500 ms" for the shortened limits of tests.
std::string describe(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

// Non-blocking TCP connect to each resolved address in turn. Each attempt gets the
// inactivity limit and all of them end at `deadline`, so silent addresses cannot hold
// the set-up for long.
int tcp_connect(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                std::chrono::milliseconds per_address, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (gai != 0) {
    error = gai == EAI_SYSTEM ? text::os_error(errno) : std::string(gai_strerror(gai));
    return -1;
  }
  error = "no address found for the host";
  int fd = -1;
  for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
    UniqueFd s(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (s.get() < 0) {
      error = text::os_error(errno);
      continue;
    }
    int rc = ::connect(s.get(), ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      auto until = std::min(deadline, Clock::now() + per_address);
      for (;;) {
        pollfd p{s.get(), POLLOUT, 0};
        int ms = millis_until(Clock::now(), until);
        int n = ::poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len);
          rc = err == 0 ? 0 : -1;
          errno = err;
          break;
        }
        if (n == 0 && Clock::now() < until) continue;
        rc = -1;
        errno = ETIMEDOUT;
        break;
      }
    }
    if (rc == 0)
      fd = s.release();
    else
      error = text::os_error(errno);
  }
  freeaddrinfo(list);
  return fd;
}

// The library skips any number of lines before the server's identification line, so
// we take them off the socket ourselves, whole lines only, and count them. The line
// that begins "SSH-" is left for the library, which checks the version.
class LinesBeforeIdentification {
 public:
  enum class Step { HandOver, WaitForData, WaitForTime, Fail };

  Step step(int fd) {
    if (handed_over_) return Step::HandOver;
    for (;;) {
      char buf[512];
      ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::WaitForData;
      // The end of the stream or an error: the library reads it and says what happened.
      if (n <= 0) return hand_over();
      std::string_view seen(buf, static_cast<std::size_t>(n));
      if (!in_line_) {
        constexpr std::string_view kIdent = "SSH-";
        std::string_view head = seen.substr(0, kIdent.size());
        if (head == kIdent) return hand_over();
        if (kIdent.starts_with(head)) {
          // "S", "SS" or "SSH": undecided until more comes, unless nothing more can.
          pollfd p{fd, POLLRDHUP, 0};
          if (::poll(&p, 1, 0) > 0) return hand_over();
          return Step::WaitForTime;
        }
        in_line_ = true;
        line_length_ = 0;
      }
      std::size_t lf = seen.find('\n');
      std::size_t take = lf == std::string_view::npos ? seen.size() : lf + 1;
      if (line_length_ + take > kMaxLineLength) {
        error_ = "a line before the server's identification is longer than 256 bytes";
        return Step::Fail;
      }
      if (!consume(fd, take)) return hand_over();
      line_length_ += take;
      if (lf == std::string_view::npos) return Step::WaitForData;
      in_line_ = false;
      if (++lines_ > kMaxLinesBeforeIdentification) {
        error_ =
            fmt::format("the server sent more than {} lines before its identification", kMaxLinesBeforeIdentification);
        return Step::Fail;
      }
    }
  }
  const std::string& error() const { return error_; }

 private:
  // The identification line itself may be at most 255 bytes; other lines get the same.
  static constexpr std::size_t kMaxLineLength = 256;

  Step hand_over() {
    handed_over_ = true;
    return Step::HandOver;
  }
  static bool consume(int fd, std::size_t len) {
    char sink[512];
    while (len > 0) {
      ssize_t n = ::recv(fd, sink, len, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      len -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool handed_over_ = false;
  bool in_line_ = false;
  std::size_t line_length_ = 0;
  int lines_ = 0;
  std::string error_;
};

bool set_options(ssh_session s, int fd, const std::string& user, const std::string& host_keys) {
  int off = 0;
  int verbosity = SSH_LOG_NOLOG;
  bool no_config = false;
  std::uint64_t rekey_bytes = kRekeyBytes;
  std::uint32_t rekey_time = kRekeySeconds;
  socket_t sock = fd;
  return ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) == 0 &&
         // Only our own rules apply: no ~/.ssh/config, no system configuration.
         ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no_config) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_USER, user.c_str()) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, kKeyExchange) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, host_keys.c_str()) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kCiphers) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kCiphers) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, kMacs) == 0 && ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, kMacs) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_COMPRESSION_C_S, kCompression) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_COMPRESSION_S_C, kCompression) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kPublicKeyTypes) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_time) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_NODELAY, &off) == 0 && ssh_options_set(s, SSH_OPTIONS_FD, &sock) == 0;
}

bool is_failure(int rc) { return rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL; }

bool keyboard_interactive_auth(Connection& c, const std::string& user, const std::string& password,
                               std::string& server_methods) {
  ssh_session s = c.session();
  int rc = c.drive([&] { return ssh_userauth_kbdint(s, user.c_str(), ""); }, SSH_AUTH_AGAIN);
  for (int examined = 0; examined < kKbdIntRounds; ++examined) {
    if (rc == SSH_AUTH_SUCCESS) return true;
    if (is_failure(rc)) {
      server_methods = format_method_set(ssh_userauth_list(s, nullptr));
      return false;
    }
    if (rc != SSH_AUTH_INFO) return false;
    int prompts = ssh_userauth_kbdint_getnprompts(s);
    for (int i = 0; i < prompts; ++i) {
      if (ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), password.c_str()) < 0) return false;
    }
    rc = c.drive([&] { return ssh_userauth_kbdint(s, nullptr, nullptr); }, SSH_AUTH_AGAIN);
  }
  return false;
}

// Bytes of ours the peer's TCP has acknowledged; 0 when the system does not say.
std::uint64_t bytes_acked(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  if (len < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return 0;
  return info.tcpi_bytes_acked;
}

// Bytes in the socket's send queue not yet acknowledged (or not yet sent).
int unacknowledged_bytes(int fd) {
  int n = 0;
  if (::ioctl(fd, SIOCOUTQ, &n) != 0) return 0;
  return n;
}

std::mutex& limits_mutex() {
  static std::mutex m;
  return m;
}
Limits& current_limits() {
  static Limits l;
  return l;
}

bool has_nul(const std::optional<std::string>& s) { return s && text::has_nul(*s); }

}  // namespace

Limits limits() {
  std::lock_guard lock(limits_mutex());
  return current_limits();
}

void set_limits_for_testing(const Limits& l) {
  std::lock_guard lock(limits_mutex());
  current_limits() = l;
}

std::expected<void, std::string> check_no_nul(const SshTarget& t) {
  if (text::has_nul(t.host) || text::has_nul(t.user) || has_nul(t.password) || has_nul(t.key_path) ||
      has_nul(t.key_passphrase))
    return std::unexpected(text::os_error(EINVAL));
  return {};
}

std::string format_method_set(int methods) {
  // The order OpenSSH lists them in.
  static constexpr std::pair<int, const char*> kNames[] = {
      {SSH_AUTH_METHOD_NONE, "none"},
      {SSH_AUTH_METHOD_PUBLICKEY, "publickey"},
      {SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic"},
      {SSH_AUTH_METHOD_PASSWORD, "password"},
      {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"},
      {SSH_AUTH_METHOD_HOSTBASED, "hostbased"},
  };
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (!(methods & bit)) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

Connection::~Connection() {
  if (event_) {
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
  // Freeing the session closes the socket when the library still holds it open; no
  // disconnect message is sent.
  if (session_) ssh_free(session_);
}

bool Connection::alive() const {
  if (!dead_reason_.empty() || !session_) return false;
  if (ssh_get_fd(session_) == SSH_INVALID_SOCKET) return false;
  return (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

std::string Connection::error_text() const {
  if (!dead_reason_.empty()) return dead_reason_;
  const char* e = session_ ? ssh_get_error(session_) : nullptr;
  if (e && *e) return e;
  return "the connection was closed";
}

void Connection::touch() { last_request_ = Clock::now(); }

void Connection::sending() {
  if (sending_) return;
  sending_ = true;
  // Only what is acknowledged from now on counts; the call itself is no activity, as a
  // write retried while the window stays shut must not keep the connection alive.
  acked_bytes_ = bytes_acked(fd_);
}

void Connection::note_sending(Clock::time_point now) {
  if (!sending_) return;
  std::uint64_t acked = bytes_acked(fd_);
  if (acked != acked_bytes_) {
    acked_bytes_ = acked;
    last_acked_ = now;
  }
  if (!(ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) && unacknowledged_bytes(fd_) == 0) sending_ = false;
}

void Connection::end(std::string reason) {
  dead_reason_ = std::move(reason);
  // The library notices the dead socket on its next read; its channels stay valid
  // until the session is freed.
  if (session_ && ssh_get_fd(session_) == fd_) ::shutdown(fd_, SHUT_RDWR);
}

void Connection::note_packets(Clock::time_point now) {
  if (packet_counter_.in_packets != seen_packets_) {
    seen_packets_ = packet_counter_.in_packets;
    last_rx_ = now;
    keepalives_unanswered_ = 0;
  }
}

bool Connection::pump(Clock::time_point until, bool watch_input) {
  if (!alive()) return false;
  auto now = Clock::now();
  auto wake = std::min(until, last_activity() + limits_.inactivity);
  // Acknowledgements wake no poll: look at them often while they matter, so the limit
  // counts from close to the last one.
  if (sending_) wake = std::min(wake, now + kAckLookInterval);
  if (authenticated_)
    wake = std::min(wake, std::max(last_rx_, last_keepalive_) + limits_.keep_alive_interval);
  else
    wake = std::min(wake, setup_deadline_);
  short events = watch_input ? POLLIN : 0;
  if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) events |= POLLOUT;
  pollfd p{fd_, events, 0};
  // Acknowledge at once. The server coalesces its small packets (it keeps Nagle on for
  // sessions without a terminal) and would otherwise hold a reply back until our
  // delayed ACK, 40 ms for many a round trip. Our own sending is left as it is.
  int quick = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
  int n = ::poll(&p, 1, millis_until(now, wake));
  if (n < 0 && errno != EINTR) {
    end(fmt::format("polling the connection failed: {}", text::os_error(errno)));
    return false;
  }
  if (event_) ssh_event_dopoll(event_, 0);

  now = Clock::now();
  note_packets(now);
  note_sending(now);
  if (!alive()) return false;
  if (!authenticated_ && now >= setup_deadline_) {
    setup_expired_ = true;
    end(fmt::format("the connection was not set up within {}", describe(limits_.setup)));
    return false;
  }
  if (now >= last_activity() + limits_.inactivity) {
    end(fmt::format("no complete packet from the server for {}", describe(limits_.inactivity)));
    return false;
  }
  if (authenticated_ && now >= std::max(last_rx_, last_keepalive_) + limits_.keep_alive_interval) {
    if (keepalives_unanswered_ >= limits_.keep_alive_limit) {
      end(fmt::format("the server did not answer {} keep-alives", limits_.keep_alive_limit));
      return false;
    }
    // The library only sends a new global request once the previous one's reply has
    // been collected, which the first call does; the second then sends.
    ssh_send_keepalive(session_);
    ssh_send_keepalive(session_);
    last_keepalive_ = now;
    ++keepalives_unanswered_;
  }
  return true;
}

std::expected<ConnectionPtr, std::string> connect(const SshTarget& target) {
  static std::once_flag init;
  std::call_once(init, [] { ssh_init(); });

  const auto start = Clock::now();
  const Limits lim = limits();
  if (auto clean = check_no_nul(target); !clean) return std::unexpected(clean.error());
  Normalised n = normalise(target);
  if (n.host.empty()) return std::unexpected(std::string("SSH host is empty"));
  auto connect_error = [&](const std::string& detail) {
    return std::unexpected(fmt::format("SSH connect to {}:{} failed: {}", n.host, n.port, detail));
  };

  std::string tcp_error;
  UniqueFd fd(tcp_connect(n.host, n.port, start + lim.setup, lim.inactivity, tcp_error));
  if (fd.get() < 0) return connect_error(tcp_error);

  ConnectionPtr c(new Connection());
  c->host_ = n.host;
  c->port_ = n.port;
  c->limits_ = lim;
  c->setup_deadline_ = start + lim.setup;
  c->session_ = ssh_new();
  if (!c->session_) return connect_error("could not create an SSH session");
  // The key types the known-hosts file records for the host are asked for first, so a
  // host it knows by, say, its ECDSA key is checked against that key.
  if (!set_options(c->session_, fd.get(), n.user, host_key_algorithms(n.host, n.port, kHostKeys)))
    return connect_error(ssh_get_error(c->session_));
  c->fd_ = fd.release();
  ssh_set_blocking(c->session_, 0);
  ssh_set_counters(c->session_, nullptr, &c->packet_counter_);
  c->last_rx_ = c->last_request_ = Clock::now();

  // The first call sends our identification line and reads nothing yet; from then on
  // the lines before the server's are ours to skip until its identification arrives.
  int rc = ssh_connect(c->session_);
  LinesBeforeIdentification before;
  while (rc == SSH_AGAIN) {
    switch (before.step(c->fd_)) {
      case LinesBeforeIdentification::Step::Fail: return connect_error(before.error());
      case LinesBeforeIdentification::Step::WaitForData:
        if (!c->pump(Clock::time_point::max())) return connect_error(c->error_text());
        continue;
      case LinesBeforeIdentification::Step::WaitForTime:
        if (!c->pump(Clock::now() + std::chrono::milliseconds(20), false)) return connect_error(c->error_text());
        continue;
      case LinesBeforeIdentification::Step::HandOver: break;
    }
    rc = ssh_connect(c->session_);
    if (rc != SSH_AGAIN) break;
    if (!c->pump(Clock::time_point::max())) {
      rc = ssh_connect(c->session_);
      if (rc == SSH_AGAIN) rc = SSH_ERROR;
    }
  }
  if (rc != SSH_OK) return connect_error(c->error_text());

  c->event_ = ssh_event_new();
  if (!c->event_ || ssh_event_add_session(c->event_, c->session_) != SSH_OK)
    return connect_error("could not watch the connection");

  ssh_key server_key = nullptr;
  if (ssh_get_server_publickey(c->session_, &server_key) != SSH_OK || !server_key)
    return connect_error(c->error_text());
  auto trusted = check_host_key(n.host, n.port, server_key);
  ssh_key_free(server_key);
  if (!trusted) return connect_error(trusted.error());

  ssh_session s = c->session_;
  std::string server_methods;
  bool ok = false;
  // Past the set-up limit every road below fails; the limit, not the method, is the
  // reason then.
  auto expired = [&] { return c->setup_expired_; };
  if (target.auth_type == "key") {
    auto key = load_private_key(target);
    if (!key) return std::unexpected(key.error());
    c->touch();
    rc = c->drive([&] { return ssh_userauth_publickey(s, n.user.c_str(), key->get()); }, SSH_AUTH_AGAIN);
    if (expired()) return connect_error(c->error_text());
    if (rc == SSH_AUTH_SUCCESS) {
      ok = true;
    } else if (is_failure(rc)) {
      server_methods = format_method_set(ssh_userauth_list(s, nullptr));
    } else {
      return std::unexpected(fmt::format("SSH publickey auth failed: {}", c->error_text()));
    }
  } else {
    if (!target.password || target.password->empty()) return std::unexpected(std::string("SSH password is required"));
    const std::string& password = *target.password;
    c->touch();
    rc = c->drive([&] { return ssh_userauth_password(s, n.user.c_str(), password.c_str()); }, SSH_AUTH_AGAIN);
    if (rc == SSH_AUTH_SUCCESS) {
      ok = true;
    } else {
      if (is_failure(rc)) server_methods = format_method_set(ssh_userauth_list(s, nullptr));
      c->touch();
      if (!expired()) ok = keyboard_interactive_auth(*c, n.user, password, server_methods);
    }
    if (expired()) return connect_error(c->error_text());
  }

  if (!ok) {
    std::string line = fmt::format("[ssh] auth failed user={} host={}:{} type={} server_methods={}\n", n.user, n.host,
                                   n.port, target.auth_type, server_methods);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::string accepts = server_methods.empty() ? "" : fmt::format(" Server accepts: {}.", server_methods);
    return std::unexpected(fmt::format(
        "SSH authentication failed for {}@{} (method: {}).{} Check the credentials and server auth settings.", n.user,
        n.host, target.auth_type, accepts));
  }
  c->authenticated_ = true;
  c->last_keepalive_ = Clock::now();
  return c;
}

void disconnect(ConnectionPtr conn) {
  if (!conn || !conn->session_) return;
  ssh_session s = conn->session_;
  if (conn->event_) {
    ssh_event_remove_session(conn->event_, s);
    ssh_event_free(conn->event_);
    conn->event_ = nullptr;
  }
  // The socket is ours (handed over as a descriptor): the library sends the message
  // but leaves closing it to us, unless it already closed it after an error.
  int fd = ssh_get_fd(s);
  ssh_disconnect(s);
  if (fd != SSH_INVALID_SOCKET) ::close(fd);
  ssh_free(s);
  conn->session_ = nullptr;
}

}  // namespace frim::ssh
