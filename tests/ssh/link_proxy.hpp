#pragma once
// A TCP relay on 127.0.0.1 standing for the network between the client and a server on
// loopback, which a test can slow down, pause, stall for good or cut: the bad links users
// have, without any traffic shaping of the system's own.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace frim::testing {

class LinkProxy {
 public:
  using Clock = std::chrono::steady_clock;

  // What happens once `upstream_limit` bytes have gone from the client to the server.
  enum class AtLimit {
    Stall,  // nothing more is forwarded either way; both connections stay open
    Close,  // both connections are closed, as when a peer or a middle box gives up
  };

  explicit LinkProxy(std::uint16_t server_port) : server_port_(server_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0)
      throw std::runtime_error("LinkProxy: cannot listen on loopback");
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LinkProxy() {
    stop_ = true;
    acceptor_.join();
    std::list<std::thread> relays;
    {
      std::lock_guard lock(m_);
      relays.swap(relays_);
    }
    for (auto& t : relays) t.join();
    ::close(listener_);
  }
  LinkProxy(const LinkProxy&) = delete;
  LinkProxy& operator=(const LinkProxy&) = delete;

  std::uint16_t port() const { return port_; }

  // Bytes per second in each direction, for every connection; 0 lifts the limit.
  void throttle(std::uint64_t bytes_per_second) { rate_ = bytes_per_second; }
  // Forwards nothing either way until `resume`; the connections stay open, so both ends
  // see a link that went silent.
  void pause() { paused_ = true; }
  void resume() { paused_ = false; }
  // After `bytes` more from the client to the server (counted over all connections from
  // now on), stalls or closes as `what` says.
  void limit_upstream(std::uint64_t bytes, AtLimit what) {
    std::lock_guard lock(m_);
    upstream_limit_ = upstream_.load() + bytes;
    at_limit_ = what;
  }

  // Bytes forwarded so far, over all connections.
  std::uint64_t upstream() const { return upstream_; }
  std::uint64_t downstream() const { return downstream_; }
  // When the upstream limit was reached, if it was.
  std::optional<Clock::time_point> limit_reached_at() const {
    std::lock_guard lock(m_);
    return limit_reached_at_;
  }
  int connections() const { return connections_; }

 private:
  struct Direction {
    int from, to;
    std::atomic<std::uint64_t>* counter;
    bool upstream;
    std::string pending;  // read from `from`, not yet taken by `to`
    bool eof = false;
    double tokens = 0;
  };

  void accept_loop() {
    pollfd p{listener_, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 20) <= 0) continue;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      int server = connect_server();
      if (server < 0) {
        ::close(client);
        continue;
      }
      ++connections_;
      std::lock_guard lock(m_);
      relays_.emplace_back([this, client, server] { relay(client, server); });
    }
  }

  int connect_server() const {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(server_port_);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }

  // How many bytes upstream may still pass before the limit, and what happens at it.
  std::uint64_t upstream_room(AtLimit& what) {
    std::lock_guard lock(m_);
    what = at_limit_;
    if (!upstream_limit_) return UINT64_MAX;
    std::uint64_t sent = upstream_;
    std::uint64_t room = sent >= *upstream_limit_ ? 0 : *upstream_limit_ - sent;
    if (room == 0 && !limit_reached_at_) limit_reached_at_ = Clock::now();
    return room;
  }

  void relay(int client, int server) {
    for (int fd : {client, server}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    Direction dirs[2] = {{client, server, &upstream_, true, {}, false, 0},
                         {server, client, &downstream_, false, {}, false, 0}};
    auto last = Clock::now();
    bool open = true;
    while (open && !stop_) {
      auto now = Clock::now();
      double dt = std::chrono::duration<double>(now - last).count();
      last = now;
      const std::uint64_t rate = rate_;
      bool stalled = paused_;
      AtLimit what = AtLimit::Stall;
      const std::uint64_t up_room = upstream_room(what);
      if (up_room == 0) {
        if (what == AtLimit::Close) break;
        stalled = true;
      }

      pollfd p[2] = {{client, 0, 0}, {server, 0, 0}};
      for (int i = 0; i < 2; ++i) {
        Direction& d = dirs[i];
        // A burst of at most 20 ms of the rate, so the pace stays even.
        if (rate) d.tokens = std::min(d.tokens + dt * static_cast<double>(rate), std::max(1.0, rate * 0.02));
        if (stalled) continue;
        pollfd& src = p[i];
        pollfd& dst = p[1 - i];
        if (!d.pending.empty())
          dst.events |= POLLOUT;
        else if (!d.eof && (!rate || d.tokens >= 1))
          src.events |= POLLIN;
      }
      if (::poll(p, 2, 10) < 0 && errno != EINTR) break;
      if (stalled) continue;

      for (int i = 0; i < 2 && open; ++i) {
        Direction& d = dirs[i];
        if (d.pending.empty() && !d.eof && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
          std::size_t want = 65536;
          if (rate) want = std::min<std::size_t>(want, static_cast<std::size_t>(d.tokens));
          if (d.upstream) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, up_room));
          if (want == 0) continue;
          char buf[65536];
          ssize_t n = ::recv(d.from, buf, want, 0);
          if (n > 0) {
            d.pending.assign(buf, static_cast<std::size_t>(n));
            if (rate) d.tokens -= static_cast<double>(n);
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            d.eof = true;
          }
        }
        if (!d.pending.empty()) {
          ssize_t n = ::send(d.to, d.pending.data(), d.pending.size(), MSG_NOSIGNAL);
          if (n > 0) {
            *d.counter += static_cast<std::uint64_t>(n);
            d.pending.erase(0, static_cast<std::size_t>(n));
          } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            open = false;
          }
        }
        // An end of stream is passed on once everything before it is.
        if (d.eof && d.pending.empty()) open = false;
      }
    }
    ::close(client);
    ::close(server);
  }

  std::uint16_t server_port_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<std::uint64_t> rate_{0};
  std::atomic<std::uint64_t> upstream_{0}, downstream_{0};
  std::atomic<int> connections_{0};
  mutable std::mutex m_;
  std::optional<std::uint64_t> upstream_limit_;
  AtLimit at_limit_ = AtLimit::Stall;
  std::optional<Clock::time_point> limit_reached_at_;
  std::list<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace frim::testing
