#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace frim::net {

struct LocalhostService {
  std::uint16_t port = 0;
  std::string url;
  std::string host;
  std::uint64_t latency_ms = 0;
  bool alive = true;
};
Json to_json(const LocalhostService& s);

struct NetworkCheckItem {
  std::string label;
  std::string host;
  bool reachable = false;
  std::uint64_t latency_ms = 0;
};
Json to_json(const NetworkCheckItem& i);

struct NetworkTarget {
  std::string label;
  std::string target;  // host name or address, a colon, the port
};

const std::vector<std::uint16_t>& default_localhost_ports();
// The four endpoints of the diagnostics, from the build's configuration.
std::vector<NetworkTarget> default_network_targets();

// One TCP connection attempt with a time-limited connect, closed as soon as it is made.
bool tcp_connects(const std::string& address, std::uint16_t port, std::chrono::milliseconds limit);

std::vector<LocalhostService> check_localhost_urls_blocking(const std::optional<std::vector<std::uint16_t>>& ports);
NetworkCheckItem check_network_target(const std::string& label, const std::string& target,
                                      std::chrono::milliseconds limit = std::chrono::milliseconds(900));
std::vector<NetworkCheckItem> run_network_diagnostics_blocking(const std::vector<NetworkTarget>& targets);
std::vector<NetworkCheckItem> run_network_diagnostics_blocking();

}  // namespace frim::net
