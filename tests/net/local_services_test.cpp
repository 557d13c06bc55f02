// Local service scan and network diagnostics against loopback listeners only.
#include "net/local_services.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net_support.hpp"

namespace frim::net_test {
namespace {

// A listening socket on a loopback address at a free port.
class Listener {
 public:
  // Binds port 0 on the loopback so the kernel picks a free port, then reads it back with
  // getsockname. With v6_only, IPV6_V6ONLY makes the socket serve ::1 alone. ok_ turns false if
  // bind or listen fails, and the descriptor is still closed by the destructor.
  explicit Listener(bool v6_only) {
    if (v6_only) {
      fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
      int one = 1;
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin6_port);
    } else {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
    // The short-circuit means listen is called only after a successful bind.
    ok_ = ok_ && ::listen(fd_, 16) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
};

TEST(LocalScan, ReportsAnsweringPortsInOrderWithDuplicates) {
  Listener v4(false), v6(true);
  ASSERT_TRUE(v4.ok());
  // Hosts without an IPv6 loopback skip the test rather than fail it.
  if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  // A port free on both loopbacks: the IPv6 listener's port may be taken on IPv4.
  int closed = closed_port();
  // The list holds the v6 port, a closed port and the v4 port twice. The reply keeps input order,
  // drops the closed port and keeps the duplicate, giving three entries.
  Json ports = Json::array({v6.port(), closed, v4.port(), v4.port()});
  auto r = invoke("check_localhost_urls", {{"ports", ports}});
  ASSERT_EQ(r.code, 0) << r.error;
  ASSERT_EQ(r.reply.size(), 3u) << r.reply.dump();
  const Json& only_v6 = r.reply[0];
  EXPECT_EQ(only_v6["port"], v6.port());
  EXPECT_EQ(only_v6["url"], "http://localhost:" + std::to_string(v6.port()));
  // A port answering only on IPv6 reports host "::1", while its url still says localhost.
  EXPECT_EQ(only_v6["host"], "::1");
  EXPECT_EQ(only_v6["alive"], true);
  for (int i : {1, 2}) {
    const Json& s = r.reply[i];
    // Both duplicates must match field for field in this key order. latencyMs is copied from the
    // reply because its value varies.
    EXPECT_EQ(s.dump(), Json({{"port", v4.port()},
                              {"url", "http://localhost:" + std::to_string(v4.port())},
                              {"host", "127.0.0.1"},
                              {"latencyMs", s["latencyMs"]},
                              {"alive", true}})
                            .dump());
  }
}

// An empty list gives an empty array, not the defaults. A port above 65535 or a negative one fails
// argument parsing with code 1, and the error names the field.
TEST(LocalScan, EmptyListAndArgumentRefusals) {
  auto empty = invoke("check_localhost_urls", {{"ports", Json::array()}});
  EXPECT_EQ(empty.reply.dump(), "[]");
  auto too_big = invoke("check_localhost_urls", {{"ports", Json::array({70000})}});
  EXPECT_EQ(too_big.code, 1);
  EXPECT_THAT(too_big.error, ::testing::HasSubstr("ports"));
  auto negative = invoke("check_localhost_urls", {{"ports", Json::array({-1})}});
  EXPECT_EQ(negative.code, 1);
}

TEST(LocalScan, DefaultPortsWhenNoneAreGiven) {
  EXPECT_THAT(net::default_localhost_ports(),
              ::testing::ElementsAre(1420, 3000, 3001, 3002, 4173, 5173, 5174, 8000, 8080, 8888));
  // Absent and null both mean the default list; either way only answering ports appear.
  for (const Json& args : {Json::object(), Json({{"ports", nullptr}})}) {
    // The scan meets whatever listens on this host, so only membership in the default list is
    // checked, not which ports answer.
    auto r = invoke("check_localhost_urls", args);
    ASSERT_EQ(r.code, 0) << r.error;
    for (const auto& s : r.reply)
      EXPECT_THAT(net::default_localhost_ports(), ::testing::Contains(s["port"].get<int>()));
  }
}

TEST(Diagnostics, TargetsComeFromTheBuildConfiguration) {
  auto targets = net::default_network_targets();
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_THAT(targets[0].label, ::testing::StartsWith("Frim Hub ("));
  EXPECT_THAT(targets[0].target, ::testing::EndsWith(":443"));
  EXPECT_EQ(targets[1].label, "GitHub API");
  EXPECT_EQ(targets[2].label, "npm Registry");
  EXPECT_EQ(targets[3].label, "Local Dev (5173)");
  EXPECT_EQ(targets[3].target, "127.0.0.1:5173");
}

TEST(Diagnostics, TheEnvironmentMovesTheTargetsButNotTheirLabels) {
  Listener a(false), b(false);
  ASSERT_TRUE(a.ok() && b.ok());
  // The four addresses alternate listening and closed ports, so reachability shows which address
  // went to which target.
  std::string list = fmt::format("127.0.0.1:{},127.0.0.1:{},127.0.0.1:{},127.0.0.1:{}", a.port(), closed_port(),
                                 b.port(), closed_port());
  // The variable is set only in the invoked process's environment, not in this one.
  auto r = invoke("run_network_diagnostics", Json::object(), {{"FRIM_DIAGNOSTICS_TARGETS", list}});
  ASSERT_EQ(r.code, 0) << r.error;
  ASSERT_EQ(r.reply.size(), 4u);
  std::vector<std::string> labels, hosts;
  std::vector<bool> reachable;
  for (const auto& item : r.reply) {
    labels.push_back(item["label"].get<std::string>());
    hosts.push_back(item["host"].get<std::string>());
    reachable.push_back(item["reachable"].get<bool>());
  }
  // Hosts are replaced in list order, while the first and last labels keep their defaults.
  EXPECT_EQ(fmt::format("{},{},{},{}", hosts[0], hosts[1], hosts[2], hosts[3]), list);
  EXPECT_THAT(labels[0], ::testing::StartsWith("Frim Hub ("));
  EXPECT_EQ(labels[3], "Local Dev (5173)");
  EXPECT_EQ(reachable, (std::vector<bool>{true, false, true, false}));

  // Fewer addresses move only the first targets.
  ::setenv("FRIM_DIAGNOSTICS_TARGETS", "127.0.0.1:1", 1);
  auto partial = net::default_network_targets();
  ::unsetenv("FRIM_DIAGNOSTICS_TARGETS");
  // One address replaces only the first target; the rest keep their defaults.
  EXPECT_EQ(partial[0].target, "127.0.0.1:1");
  EXPECT_EQ(partial[1].label, "GitHub API");
  EXPECT_EQ(partial[3].target, "127.0.0.1:5173");
}

TEST(Diagnostics, LoopbackTargetsInOrder) {
  Listener v4(false), v6(true);
  ASSERT_TRUE(v4.ok());
  // Besides an open and a closed port, a non-numeric port and a missing port both count as
  // unreachable results, not errors.
  std::vector<net::NetworkTarget> targets{
      {"up", "127.0.0.1:" + std::to_string(v4.port())},
      {"down", "127.0.0.1:" + std::to_string(closed_port())},
      {"unresolvable", "127.0.0.1:not-a-port"},
      {"no port", "127.0.0.1"},
  };
  // The IPv6 target is added only when a ::1 listener exists. expected has five entries, of which
  // only the first items.size() are read.
  if (v6.ok()) targets.push_back({"v6", "[::1]:" + std::to_string(v6.port())});
  auto items = net::run_network_diagnostics_blocking(targets);
  // There is one result per target, in target order, with label and host copied from it.
  ASSERT_EQ(items.size(), targets.size());
  std::vector<bool> expected{true, false, false, false, true};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].label, targets[i].label);
    EXPECT_EQ(items[i].host, targets[i].target);
    EXPECT_EQ(items[i].reachable, expected[i]) << targets[i].label;
  }
  // to_json writes label, host, reachable and latencyMs in that order, with the latency as a plain
  // integer.
  EXPECT_EQ(net::to_json(items[0]).dump(), R"j({"label":"up","host":"127.0.0.1:)j" + std::to_string(v4.port()) +
                                               R"j(","reachable":true,"latencyMs":)j" +
                                               std::to_string(items[0].latency_ms) + "}");
}

}  // namespace
}  // namespace frim::net_test
