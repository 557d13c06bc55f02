// The client against servers and inputs that try to hold it or fool it: servers that
// trickle bytes, lines before the identification, NUL bytes in what the user typed,
// and known-hosts files that are no regular file or are huge. The time limits are
// shortened so every case ends in a second or two.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "ssh/connection.hpp"
#include "ssh/exec.hpp"
#include "ssh_test_support.hpp"

using namespace frim::testing;
namespace ssh = frim::ssh;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

int listen_loopback(std::uint16_t& port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 8) != 0)
    throw std::runtime_error("cannot listen on loopback");
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}

int connect_loopback(std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A server of one connection on 127.0.0.1 that plays the test's role. The role gets
// the accepted socket and returns when it is done or `stopping()` says so; the server
// stops when it goes out of scope.
class RawServer {
 public:
  using Role = std::function<void(int fd, RawServer& self)>;

  explicit RawServer(Role role) : listener_(listen_loopback(port_)) {
    thread_ = std::thread([this, role = std::move(role)] {
      pollfd p{listener_, POLLIN, 0};
      while (!stopping()) {
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        role(fd, *this);
        ::close(fd);
        return;
      }
    });
  }
  ~RawServer() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  bool stopping() {
    std::lock_guard lock(m_);
    return stop_;
  }
  // The pace of a trickle: waits `d` unless the server is stopped first.
  bool pause(milliseconds d) {
    std::unique_lock lock(m_);
    return !cv_.wait_for(lock, d, [&] { return stop_; });
  }
  // Sends `data` one byte each `pace` until it is all out or the server stops.
  void trickle(int fd, std::string_view data, milliseconds pace) {
    for (char c : data)
      if (!send_all(fd, std::string_view(&c, 1)) || !pause(pace)) return;
  }
  // Holds the connection open, silent, until the server stops.
  void hold() {
    while (pause(1s)) {
    }
  }

 private:
  std::uint16_t port_ = 0;
  int listener_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// One unencrypted SSH_MSG_IGNORE packet, as a server may send during the key exchange.
std::string ignore_packet() {
  std::string payload("\x02\0\0\0\0", 5);
  std::size_t pad = 8 - (4 + 1 + payload.size()) % 8;
  if (pad < 4) pad += 8;
  std::uint32_t len = static_cast<std::uint32_t>(1 + payload.size() + pad);
  std::string p;
  for (int shift : {24, 16, 8, 0}) p += static_cast<char>((len >> shift) & 0xFF);
  p += static_cast<char>(pad);
  p += payload;
  p.append(pad, '\0');
  return p;
}

ssh::SshTarget raw_target(std::uint16_t port) { return password_target(port, "pw"); }

std::string connect_text(std::uint16_t port, const std::string& detail) {
  return "SSH connect to 127.0.0.1:" + std::to_string(port) + " failed: " + detail;
}

// ---- trickling servers ----

TEST(SshHostile, TricklingServersFailOnTheInactivityLimitOfWholePackets) {
  TempHome home;
  ShortLimits limits({.inactivity = 1000ms, .setup = 20s});
  constexpr auto kPace = 100ms;  // far quicker than the limit: each byte used to restart it
  // A packet that says it holds 4,096 bytes.
  const std::string one_packet = std::string("\0\0\x10\0\x04", 5) + std::string(4091, '\0');
  struct Case {
    const char* name;
    RawServer::Role role;
  };
  const Case cases[] = {
      {"junk bytes without a line feed", [&](int fd, RawServer& s) { s.trickle(fd, std::string(400, 'j'), kPace); }},
      {"junk lines a byte at a time",
       [&](int fd, RawServer& s) {
         std::string lines;
         for (int i = 0; i < 10; ++i) lines += "junk\r\n";
         s.trickle(fd, lines, kPace);
       }},
      {"an identification without its line feed",
       [&](int fd, RawServer& s) { s.trickle(fd, "SSH-2.0-" + std::string(240, 'x'), kPace); }},
      {"a packet a byte at a time after the identification",
       [&](int fd, RawServer& s) {
         if (send_all(fd, "SSH-2.0-Trickle\r\n")) s.trickle(fd, one_packet, kPace);
       }},
      {"a start that could be the identification, then silence",
       [&](int fd, RawServer& s) {
         if (send_all(fd, "SS")) s.hold();
       }},
  };
  for (const auto& c : cases) {
    RawServer server(c.role);
    auto start = steady_clock::now();
    auto conn = ssh::connect(raw_target(server.port()));
    auto took = steady_clock::now() - start;
    ASSERT_FALSE(conn) << c.name;
    EXPECT_EQ(conn.error(), connect_text(server.port(), "no complete packet from the server for 1 s")) << c.name;
    EXPECT_GE(took, 1s) << c.name;
    EXPECT_LT(took, 4s) << c.name;
  }
}

TEST(SshHostile, SetUpEndsAtOneDeadlineFromTheStart) {
  TempHome home;
  ShortLimits limits({.inactivity = 1000ms, .setup = 2000ms});
  // Whole packets, each well within the inactivity limit, and never a key exchange.
  RawServer server([](int fd, RawServer& s) {
    if (!send_all(fd, "SSH-2.0-Chatter\r\n")) return;
    while (send_all(fd, ignore_packet()) && s.pause(200ms)) {
    }
  });
  auto start = steady_clock::now();
  auto conn = ssh::connect(raw_target(server.port()));
  auto took = steady_clock::now() - start;
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), connect_text(server.port(), "the connection was not set up within 2 s"));
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 5s);
}

TEST(SshHostile, SetUpDeadlineCoversAuthentication) {
  FRIM_REQUIRE_ROOT();
  TempHome home;
  // A wrong answer to keyboard-interactive takes PAM's failure delay (2 s), longer than
  // the whole set-up may.
  ShortLimits limits({.inactivity = 10s, .setup = 1000ms});
  Sshd& s = kbd_sshd();
  auto start = steady_clock::now();
  auto conn = ssh::connect(password_target(s.port(), "wrong"));
  auto took = steady_clock::now() - start;
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), connect_text(s.port(), "the connection was not set up within 1 s"));
  EXPECT_LT(took, 3s);
}

// ---- lines before the identification ----

// Stands between the client and the real server and puts `lines` in front of the
// server's identification; with `after_client` only once the client's own line came.
RawServer::Role junk_then_relay(std::uint16_t sshd_port, std::string lines, bool after_client) {
  return [=](int client, RawServer& self) {
    int server = connect_loopback(sshd_port);
    if (server < 0) return;
    if (after_client) {
      std::string hello;
      char c = 0;
      while (hello.empty() || hello.back() != '\n') {
        if (::recv(client, &c, 1, 0) != 1) {
          ::close(server);
          return;
        }
        hello += c;
      }
      send_all(server, hello);
    }
    if (send_all(client, lines)) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buf[16384];
      bool open = true;
      while (open && !self.stopping()) {
        if (::poll(p, 2, 50) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
          if (!p[i].revents) continue;
          ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
          open = n > 0 && send_all(p[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)));
        }
      }
    }
    ::close(server);
  };
}

TEST(SshHostile, AtMostTwentyLinesBeforeTheIdentification) {
  FRIM_REQUIRE_ROOT();
  TempHome home;
  Sshd& s = main_sshd();
  auto lines = [](int n, std::size_t length = 10) {
    std::string out;
    for (int i = 0; i < n; ++i) out += std::string(length - 2, 'j') + "\r\n";
    return out;
  };
  const std::string too_many = "the server sent more than 20 lines before its identification";
  struct Case {
    const char* name;
    std::string lines;
    bool after_client;
    std::string error;  // empty: connects and runs a command
  };
  const Case cases[] = {
      {"20 lines", lines(20), false, ""},
      {"20 lines after the client's", lines(20), true, ""},
      {"a line of 256 bytes", lines(1, 256), false, ""},
      {"21 lines", lines(21), false, too_many},
      {"21 lines after the client's", lines(21), true, too_many},
      {"1,000 lines", lines(1000), false, too_many},
      {"a line of 257 bytes", lines(1, 257), false,
       "a line before the server's identification is longer than 256 bytes"},
  };
  for (const auto& c : cases) {
    RawServer relay(junk_then_relay(s.port(), c.lines, c.after_client));
    auto conn = ssh::connect(key_target(relay.port()));
    if (c.error.empty()) {
      ASSERT_TRUE(conn) << c.name << ": " << conn.error();
      auto out = ssh::exec_raw(**conn, "echo through", std::nullopt, 10'000);
      ASSERT_TRUE(out) << c.name;
      EXPECT_EQ(out->stdout, "through\n") << c.name;
      ssh::disconnect(std::move(*conn));
    } else {
      ASSERT_FALSE(conn) << c.name;
      EXPECT_EQ(conn.error(), connect_text(relay.port(), c.error)) << c.name;
    }
  }
}

// ---- NUL bytes ----

TEST(SshHostile, NulInTheTargetOrTheCommandIsRefusedBeforeAnyConnection) {
  TempHome home;
  using namespace std::string_literals;
  std::uint16_t port = 0;
  int listener = listen_loopback(port);
  const std::string invalid = "Invalid argument (os error 22)";
  struct Case {
    const char* name;
    std::function<void(ssh::SshTarget&)> change;
  };
  const Case cases[] = {
      {"host", [](ssh::SshTarget& t) { t.host = "127.0.0.1\0"s; }},
      {"host with a second name", [](ssh::SshTarget& t) { t.host = "127.0.0.1\0evil.example"s; }},
      {"user", [](ssh::SshTarget& t) { t.user = "u\0root"s; }},
      {"password", [](ssh::SshTarget& t) { t.password = "pw\0junk"s; }},
      {"key path",
       [](ssh::SshTarget& t) {
         t.auth_type = "key";
         t.key_path = "/tmp/key\0.pub"s;
       }},
      {"passphrase",
       [](ssh::SshTarget& t) {
         t.auth_type = "key";
         t.key_passphrase = "p\0q"s;
       }},
      // Not read for a password sign-in, and still refused: it is no text a user meant.
      {"key path with a password", [](ssh::SshTarget& t) { t.key_path = "\0"s; }},
  };
  for (const auto& c : cases) {
    auto t = password_target(port, "pw");
    c.change(t);
    auto conn = ssh::connect(t);
    ASSERT_FALSE(conn) << c.name;
    EXPECT_EQ(conn.error(), invalid) << c.name;
    auto run = ssh::run_remote_command(t, "true", std::nullopt, 1000);
    ASSERT_FALSE(run) << c.name;
    EXPECT_EQ(run.error(), invalid) << c.name;
  }
  auto run = ssh::run_remote_command(password_target(port, "pw"), "echo A\0; touch X"s, std::nullopt, 1000);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), invalid);

  // Nothing reached the listener.
  pollfd p{listener, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  ::close(listener);
  EXPECT_FALSE(fs::exists(home.known_hosts()));
}

TEST(SshHostile, NulCannotSlipPastTheHostKeyOrCutACommand) {
  FRIM_REQUIRE_ROOT();
  using namespace std::string_literals;
  TempHome home;
  Sshd& s = main_sshd();
  const std::string lookup = "[127.0.0.1]:" + std::to_string(s.port());
  fs::create_directories(home.path() / ".ssh");
  std::string other = read_file(client_keys().unauthorised.string() + ".pub");
  other = other.substr(0, other.find(' ', other.find(' ') + 1));
  const std::string recorded = lookup + " " + other + "\n";
  write_file(home.known_hosts(), recorded);

  for (std::string host : {"127.0.0.1\0"s, "127.0.0.1\0evil.example"s}) {
    auto t = key_target(s.port());
    t.host = host;
    auto conn = ssh::connect(t);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error(), "Invalid argument (os error 22)");
  }
  EXPECT_EQ(read_file(home.known_hosts()), recorded);

  // On an open connection the command is refused before it is sent, and the
  // connection stays usable.
  fs::remove(home.known_hosts());
  UserDir dir;
  auto conn = ssh::connect(key_target(s.port()));
  ASSERT_TRUE(conn) << conn.error();
  std::string marker = (dir.path() / "X").string();
  auto cut = ssh::exec_raw(**conn, "echo A\0; touch "s + marker, std::nullopt, 10'000);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Invalid argument (os error 22)");
  auto after = ssh::exec_raw(**conn, "echo still", std::nullopt, 10'000);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->stdout, "still\n");
  ssh::disconnect(std::move(*conn));
  EXPECT_FALSE(fs::exists(marker));

  // The same through the command table, where the text arrives as JSON.
  auto inv = invoke("ssh_exec_command", {{"target", target_json(s.port())}, {"command", "echo A\0; touch "s + marker}},
                    home.path());
  EXPECT_EQ(inv.code, 1);
  EXPECT_EQ(error_of(inv), "Invalid argument (os error 22)");
  EXPECT_FALSE(fs::exists(marker));
}

// ---- known-hosts files that are no regular file or are huge ----

// A known-hosts file that is there but cannot be read to its end says nothing we could
// trust: the server is refused, the reason named, and nothing is learned into it.
TEST(SshHostile, KnownHostsThatCannotBeReadRefusesTheServer) {
  FRIM_REQUIRE_ROOT();
  TempHome home;
  Sshd& s = main_sshd();
  fs::create_directories(home.path() / ".ssh");
  const fs::path file = home.known_hosts();
  const std::string lookup = "[127.0.0.1]:" + std::to_string(s.port());
  std::string other = read_file(client_keys().unauthorised.string() + ".pub");
  other = other.substr(0, other.find(' ', other.find(' ') + 1));
  constexpr std::uintmax_t kCap = 64ull << 20;
  auto big_file = [&](std::uintmax_t size) {
    return [&, size] {
      // The host's line first, with another key, then NUL bytes on one long line.
      write_file(file, lookup + " " + other + "\n");
      fs::resize_file(file, size);
    };
  };
  const std::string not_regular = "it is not a regular file";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string why;  // the refusal's reason; empty for the changed key's own refusal
  };
  const Case cases[] = {
      // Opening it would wait for a writer, reading it for data.
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, not_regular},
      {"a device without end", [&] { fs::create_symlink("/dev/zero", file); }, not_regular},
      {"a folder", [&] { fs::create_directory(file); }, "it is a folder"},
      {"a socket, which no open reaches",
       [&] {
         int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::snprintf(a.sun_path, sizeof a.sun_path, "%s", file.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << file;
         ::close(fd);
       },
       not_regular},
      // A regular file whose first read fails.
      {"a read error", [&] { fs::create_symlink("/proc/self/mem", file); }, "Input/output error (os error 5)"},
      {"exactly 64 MiB is read, and the changed key refused", big_file(kCap), ""},
      {"one byte more", big_file(kCap + 1), "it is larger than 64 MiB"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(file, ec);
    c.make();
    auto kind = fs::symlink_status(file).type();
    auto size = fs::is_regular_file(file) ? fs::file_size(file) : 0;
    // Anything written into the FIFO would show at this end.
    int reader = fs::is_fifo(file) ? ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    auto conn = ssh::connect(key_target(s.port()));
    ASSERT_FALSE(conn) << c.name;
    std::string detail = c.why.empty() ? "Unknown server key: the server's ssh-ed25519 host key differs from the "
                                         "ssh-ed25519 key in the known hosts file " +
                                             file.string() + ":1"
                                       : "the known hosts file " + file.string() + " could not be read: " + c.why;
    EXPECT_EQ(conn.error(), connect_text(s.port(), detail)) << c.name;
    EXPECT_EQ(fs::symlink_status(file).type(), kind) << c.name;
    if (size) {
      EXPECT_EQ(fs::file_size(file), size) << c.name;
    }
    if (reader >= 0) {
      char byte = 0;
      EXPECT_LE(::read(reader, &byte, 1), 0) << "a line was written into the FIFO";
      ::close(reader);
    }
  }
}

}  // namespace
