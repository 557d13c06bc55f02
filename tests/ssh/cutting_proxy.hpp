#pragma once
// A TCP proxy on 127.0.0.1 in front of a real server, for one connection: it forwards
// both ways until the client has sent `limit` bytes, then forwards nothing more from the
// client. With `close_at_limit` it closes both sides right there (a link cut in the
// middle of an upload); otherwise it holds the server side open until the client goes
// away (the program killed mid-upload) or `cut()` is called.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace frim::testing {

class CuttingProxy {
 public:
  CuttingProxy(std::uint16_t server_port, std::size_t limit, bool close_at_limit)
      : server_port_(server_port), limit_(limit), close_at_limit_(close_at_limit) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("proxy cannot listen on loopback");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CuttingProxy() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // Bytes of the client passed on so far.
  std::size_t forwarded() const { return forwarded_; }
  bool reached_limit() const { return forwarded_ >= limit_; }
  bool closed() const { return closed_; }
  void cut() { cut_ = true; }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  static bool send_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  void serve() {
    pollfd lp{listener_, POLLIN, 0};
    int client = -1;
    while (!stop_ && client < 0) {
      if (::poll(&lp, 1, 50) > 0) client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0) return;
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(server_port_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) pump(client, server);
    ::close(client);
    ::close(server);
    closed_ = true;
  }

  void pump(int client, int server) {
    char buf[16384];
    while (!stop_ && !cut_) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      if (p[0].revents) {
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) return;
        std::size_t room = limit_ > forwarded_ ? limit_ - forwarded_ : 0;
        std::size_t pass = std::min(room, static_cast<std::size_t>(n));
        if (pass > 0 && !send_all(server, buf, pass)) return;
        forwarded_ += pass;
        if (reached_limit() && close_at_limit_) return;
      }
      if (p[1].revents) {
        ssize_t n = ::recv(server, buf, sizeof buf, 0);
        if (n <= 0 || !send_all(client, buf, static_cast<std::size_t>(n))) return;
      }
    }
  }

  std::uint16_t server_port_;
  std::size_t limit_;
  bool close_at_limit_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> forwarded_{0};
  std::atomic<bool> stop_{false}, cut_{false}, closed_{false};
  std::thread thread_;
};

}  // namespace frim::testing
