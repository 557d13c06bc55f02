/*
 * Measures TCP reachability for the diagnostics. The localhost scan tries each port on the IPv4
 * and then the IPv6 loopback address. The network check resolves "host:port" targets and tries the
 * first address. Both go through one non-blocking connect bounded by `poll`, closing the socket at
 * once, and both time the attempt on the steady clock. The targets come from build macros unless
 * the environment overrides them.
 */
#include "net/local_services.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "util/env.hpp"

// The public endpoints the diagnostics try are the build's to choose.
#ifndef FRIM_PRODUCT_DOMAIN
#define FRIM_PRODUCT_DOMAIN "frim.dev"
#endif
#ifndef FRIM_HUB_HOST
#define FRIM_HUB_HOST "hub.frim.dev"
#endif
#ifndef FRIM_GITHUB_API_HOST
#define FRIM_GITHUB_API_HOST "api.github.com"
#endif
#ifndef FRIM_NPM_REGISTRY_HOST
#define FRIM_NPM_REGISTRY_HOST ""
#endif

namespace frim::net {

Json to_json(const LocalhostService& s) {
  Json j = Json::object();
  j["port"] = s.port;
  j["url"] = s.url;
  j["host"] = s.host;
  j["latencyMs"] = s.latency_ms;
  j["alive"] = s.alive;
  return j;
}

Json to_json(const NetworkCheckItem& i) {
  Json j = Json::object();
  j["label"] = i.label;
  j["host"] = i.host;
  j["reachable"] = i.reachable;
  j["latencyMs"] = i.latency_ms;
  return j;
}

const std::vector<std::uint16_t>& default_localhost_ports() {
  // Built once and handed out by reference; a caller passing no list scans these.
  static const std::vector<std::uint16_t> ports{1420, 3000, 3001, 3002, 4173, 5173, 5174, 8000, 8080, 8888};
  return ports;
}

std::vector<NetworkTarget> default_network_targets() {
  std::vector<NetworkTarget> targets{
      {fmt::format("Frim Hub ({})", FRIM_PRODUCT_DOMAIN), fmt::format("{}:443", FRIM_HUB_HOST)},
      {"GitHub API", fmt::format("{}:443", FRIM_GITHUB_API_HOST)},
      {"npm Registry", fmt::format("{}:443", FRIM_NPM_REGISTRY_HOST)},
      {"Local Dev (5173)", "127.0.0.1:5173"},
  };
  // Tests must not reach public hosts: they give the four addresses, in order and separated by
  // commas, in FRIM_DIAGNOSTICS_TARGETS; the labels stay.
  if (auto list = env::text("FRIM_DIAGNOSTICS_TARGETS"); list && !list->empty()) {
    // Pieces replace the targets in order, so "a:1,b:2" changes the first two and leaves the last
    // two built in. After the fourth piece the loop ends, so any fifth is ignored, and "a:1,,c:3"
    // gives the second target an empty address.
    std::size_t at = 0;
    for (auto& t : targets) {
      auto comma = list->find(',', at);
      t.target = list->substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  return targets;
}

namespace {

using clock = std::chrono::steady_clock;

std::uint64_t ms_since(clock::time_point t) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - t).count());
}

bool connect_within(const sockaddr* addr, socklen_t len, std::chrono::milliseconds limit) {
  // Non-blocking, so `connect` returns EINPROGRESS at once and the wait below is bounded by
  // `limit`.
  int fd = ::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, addr, len) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    auto deadline = clock::now() + limit;
    for (;;) {
      // Recomputed on each pass, so a retry after EINTR waits only for what is left. A negative
      // value means the deadline has passed.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left < 0) break;
      pollfd p{fd, POLLOUT, 0};
      int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      // A timeout (n == 0) leaves `ok` false. Being writable does not prove success, so SO_ERROR
      // gives the connect's outcome.
      if (n > 0) {
        int err = 0;
        socklen_t el = sizeof err;
        ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el) == 0 && err == 0;
      }
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool tcp_connects(const std::string& address, std::uint16_t port, std::chrono::milliseconds limit) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  // Only numeric addresses are accepted; a name such as "localhost" parses as neither family and
  // yields false.
  if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1)
    return connect_within(reinterpret_cast<sockaddr*>(&v4), sizeof v4, limit);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1)
    return connect_within(reinterpret_cast<sockaddr*>(&v6), sizeof v6, limit);
  return false;
}

std::vector<LocalhostService> check_localhost_urls_blocking(const std::optional<std::vector<std::uint16_t>>& ports) {
  const auto& list = ports ? *ports : default_localhost_ports();
  constexpr auto kLimit = std::chrono::milliseconds(120);
  std::vector<LocalhostService> found;
  for (std::uint16_t port : list) {
    for (const char* host : {"127.0.0.1", "::1"}) {
      auto started = clock::now();
      if (tcp_connects(host, port, kLimit)) {
        found.push_back({port, fmt::format("http://localhost:{}", port), host, ms_since(started), true});
        break;
      }
    }
  }
  return found;
}

NetworkCheckItem check_network_target(const std::string& label, const std::string& target,
                                      std::chrono::milliseconds limit) {
  auto started = clock::now();
  NetworkCheckItem item{label, target, false, 0};
  // "host:port", the host possibly a bracketed IPv6 address.
  auto colon = target.rfind(':');
  if (colon != std::string::npos) {
    std::string host = target.substr(0, colon);
    std::string port = target.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // The port must be numeric; service names such as "https" are not looked up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    if (!host.empty() && !port.empty() && ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) == 0 && res) {
      // Only the first resolved address is tried, even when the name has several.
      item.reachable = connect_within(res->ai_addr, res->ai_addrlen, limit);
    }
    if (res) ::freeaddrinfo(res);
  }
  // Covers name resolution as well as the connect, and is set even when the target is unreachable.
  item.latency_ms = ms_since(started);
  return item;
}

std::vector<NetworkCheckItem> run_network_diagnostics_blocking(const std::vector<NetworkTarget>& targets) {
  std::vector<NetworkCheckItem> items;
  // Targets are checked one after another, each with the default 900 ms connect limit plus
  // resolution time.
  for (const auto& t : targets) items.push_back(check_network_target(t.label, t.target));
  return items;
}

std::vector<NetworkCheckItem> run_network_diagnostics_blocking() {
  return run_network_diagnostics_blocking(default_network_targets());
}

}  // namespace frim::net
