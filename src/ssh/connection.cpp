#include "ssh/connection.hpp"

#include <libssh/server.h>  // ssh_send_keepalive
#include <netdb.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <poll.h>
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
constexpr const char* kMacs =
    "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
constexpr const char* kCompression = "none,zlib,zlib@openssh.com";
// "ssh-rsa" last, so an RSA key still signs with SHA-1 for a server that names no
// better hash.
constexpr const char* kPublicKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
constexpr std::uint64_t kRekeyBytes = 1ull << 30;
constexpr std::uint32_t kRekeySeconds = 3600;
constexpr int kKbdIntRounds = 8;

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

// Non-blocking TCP connect to each resolved address in turn. Each attempt gets the
// inactivity limit, so a silent address cannot hold the set-up forever.
int tcp_connect(const std::string& host, std::uint16_t port, std::string& error) {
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
    int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (s < 0) {
      error = text::os_error(errno);
      continue;
    }
    int rc = ::connect(s, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      auto deadline = Clock::now() + kInactivityLimit;
      for (;;) {
        pollfd p{s, POLLOUT, 0};
        int ms = millis_until(Clock::now(), deadline);
        int n = ::poll(&p, 1, ms);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
          int err = 0;
          socklen_t len = sizeof err;
          getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
          rc = err == 0 ? 0 : -1;
          errno = err;
          break;
        }
        if (n == 0 && Clock::now() < deadline) continue;
        rc = -1;
        errno = ETIMEDOUT;
        break;
      }
    }
    if (rc == 0) {
      fd = s;
    } else {
      error = text::os_error(errno);
      ::close(s);
    }
  }
  freeaddrinfo(list);
  return fd;
}

bool set_options(ssh_session s, int fd, const std::string& user) {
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
         ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, kHostKeys) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kCiphers) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kCiphers) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, kMacs) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, kMacs) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_COMPRESSION_C_S, kCompression) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_COMPRESSION_S_C, kCompression) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kPublicKeyTypes) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_time) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_NODELAY, &off) == 0 &&
         ssh_options_set(s, SSH_OPTIONS_FD, &sock) == 0;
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

}  // namespace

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

void Connection::end(std::string reason) {
  dead_reason_ = std::move(reason);
  // The library notices the dead socket on its next read; its channels stay valid
  // until the session is freed.
  if (session_ && ssh_get_fd(session_) == fd_) ::shutdown(fd_, SHUT_RDWR);
}

bool Connection::pump(Clock::time_point until) {
  if (!alive()) return false;
  auto now = Clock::now();
  auto wake = std::min(until, std::max(last_rx_, last_request_) + kInactivityLimit);
  if (authenticated_) wake = std::min(wake, std::max(last_rx_, last_keepalive_) + kKeepAliveInterval);
  short events = POLLIN;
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
  if (socket_counter_.in_bytes != seen_in_bytes_) {
    seen_in_bytes_ = socket_counter_.in_bytes;
    last_rx_ = now;
    keepalives_unanswered_ = 0;
  }
  if (!alive()) return false;
  if (now >= std::max(last_rx_, last_request_) + kInactivityLimit) {
    end("no data from the server for 15 s");
    return false;
  }
  if (authenticated_ && now >= std::max(last_rx_, last_keepalive_) + kKeepAliveInterval) {
    if (keepalives_unanswered_ >= kKeepAliveLimit) {
      end("the server did not answer 3 keep-alives");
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

  Normalised n = normalise(target);
  if (n.host.empty()) return std::unexpected(std::string("SSH host is empty"));
  auto connect_error = [&](const std::string& detail) {
    return std::unexpected(fmt::format("SSH connect to {}:{} failed: {}", n.host, n.port, detail));
  };

  std::string tcp_error;
  int fd = tcp_connect(n.host, n.port, tcp_error);
  if (fd < 0) return connect_error(tcp_error);

  ConnectionPtr c(new Connection());
  c->host_ = n.host;
  c->port_ = n.port;
  c->session_ = ssh_new();
  if (!c->session_) {
    ::close(fd);
    return connect_error("could not create an SSH session");
  }
  if (!set_options(c->session_, fd, n.user)) {
    std::string why = ssh_get_error(c->session_);
    ::close(fd);
    return connect_error(why);
  }
  c->fd_ = fd;
  ssh_set_blocking(c->session_, 0);
  ssh_set_counters(c->session_, &c->socket_counter_, nullptr);
  c->last_rx_ = c->last_request_ = Clock::now();

  int rc = c->drive([&] { return ssh_connect(c->session_); }, SSH_AGAIN);
  if (rc != SSH_OK) return connect_error(c->error_text());

  c->event_ = ssh_event_new();
  if (!c->event_ || ssh_event_add_session(c->event_, c->session_) != SSH_OK)
    return connect_error("could not watch the connection");

  ssh_key server_key = nullptr;
  if (ssh_get_server_publickey(c->session_, &server_key) != SSH_OK || !server_key)
    return connect_error(c->error_text());
  bool trusted = check_host_key(n.host, n.port, server_key);
  ssh_key_free(server_key);
  if (!trusted) return connect_error("Unknown server key");

  ssh_session s = c->session_;
  std::string server_methods;
  bool ok = false;
  if (target.auth_type == "key") {
    auto key = load_private_key(target);
    if (!key) return std::unexpected(key.error());
    c->touch();
    rc = c->drive([&] { return ssh_userauth_publickey(s, n.user.c_str(), key->get()); }, SSH_AUTH_AGAIN);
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
      ok = keyboard_interactive_auth(*c, n.user, password, server_methods);
    }
  }

  if (!ok) {
    std::string line = fmt::format("[ssh] auth failed user={} host={}:{} type={} server_methods={}\n", n.user,
                                   n.host, n.port, target.auth_type, server_methods);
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
