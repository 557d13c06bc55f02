// Shared pieces of the network tests: the fixture HTTP server, runs of the headless
// command driver, and a long-lived driver session for streams and their cancels.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/driver.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "util/process.hpp"

namespace frim::net_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string fixture(const std::string& name) { return std::string(FRIM_TEST_DIR) + "/" + name; }

using testing::TempDir;

// Reads whole lines from a pipe with a time limit.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> next(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      if (eof_) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0)
        eof_ = true;
      else
        buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
  bool eof_ = false;
};

// The fixture server (fixture_server.py) on 127.0.0.1 at a free port; it ends when its
// standard input closes.
class FixtureServer {
 public:
  explicit FixtureServer(const std::string& script = fixture("fixture_server.py")) {
    process::Options o;
    o.argv = {"python3", script};
    o.stdin_mode = process::Stdin::Pipe;
    o.stderr_mode = process::Sink::Inherit;
    auto c = process::Child::spawn(o);
    if (!c) throw std::runtime_error("cannot start the fixture server");
    child_.emplace(std::move(*c));
    LineReader r(child_->stdout_fd());
    auto line = r.next(15s);
    if (!line) throw std::runtime_error("the fixture server did not report its port");
    port_ = std::stoi(*line);
  }
  ~FixtureServer() {
    child_->close_stdin();
    child_->kill_tree(SIGKILL);
    child_->wait();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::optional<process::Child> child_;
  int port_ = 0;
};

// A loopback port with nothing listening on it.
inline int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

using testing::Invoked;
using Env = std::vector<std::pair<std::string, std::string>>;

// One command through the driver, its request on standard input.
inline Invoked invoke(const std::string& name, const Json& args, const Env& env = {}) {
  return testing::invoke(name, args, {.env = env, .over_stdin = true, .timeout = std::chrono::milliseconds(120000)});
}

// `frim-invoke --stdin`: requests go in as lines, replies and events come out as lines,
// all in one process (one stream registry).
class Session {
 public:
  explicit Session(const Env& env = {}) {
    process::Options o;
    o.argv = {FRIM_INVOKE, "--stdin"};
    o.env_set = env;
    o.stdin_mode = process::Stdin::Pipe;
    auto c = process::Child::spawn(o);
    if (!c) throw std::runtime_error("cannot start frim-invoke");
    child_.emplace(std::move(*c));
    reader_.emplace(child_->stdout_fd());
  }
  ~Session() {
    child_->close_stdin();
    if (!child_->try_wait()) {
      // Give pending calls a moment to answer, then stop waiting.
      for (int i = 0; i < 100 && !child_->try_wait(); ++i) std::this_thread::sleep_for(50ms);
      child_->kill_tree(SIGKILL);
    }
    child_->wait();
  }
  pid_t pid() const { return child_->pid(); }
  void send(const Json& id, const std::string& cmd, const Json& args) {
    Json req = {{"id", id}, {"cmd", cmd}, {"args", args}};
    std::string line = req.dump() + "\n";
    ASSERT_EQ(::write(child_->stdin_fd(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  // Next output line as JSON, or null after the time limit.
  Json next(std::chrono::milliseconds limit = 20s) {
    auto line = reader_->next(limit);
    if (!line) return Json(nullptr);
    return Json::parse(*line);
  }
  // Closes standard input and collects every remaining line until the driver exits.
  std::vector<Json> finish(std::chrono::milliseconds limit = 60s) {
    child_->close_stdin();
    std::vector<Json> rest;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = reader_->next(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!line) break;
      rest.push_back(Json::parse(*line));
    }
    return rest;
  }

 private:
  std::optional<process::Child> child_;
  std::optional<LineReader> reader_;
};

// Every process whose command line holds `needle` (to see that no `curl` is left).
using testing::processes_with;
using testing::wait_until;

}  // namespace frim::net_test
