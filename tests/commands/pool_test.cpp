// The blocking pool under more long calls than it has threads: the thread count stays
// bounded, the rest wait their turn, and every call still gets its one reply.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "util/json.hpp"
#include "util/process.hpp"

namespace {

using frim::Json;
namespace process = frim::process;

int threads_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return 0;
}

TEST(BlockingPool, ManyLongCallsWaitForAThreadAndAllAnswer) {
  constexpr int kCalls = 600;
  // An empty home: hundreds of login shells reading the user's start-up files at once
  // would contend for their locks (pyenv's rehash) far longer than the command runs.
  char home[] = "/tmp/frim-pool-XXXXXX";
  ASSERT_NE(::mkdtemp(home), nullptr);
  process::Options o;
  o.argv = {FRIM_INVOKE, "--stdin"};
  o.env_set = {{"HOME", home}};
  o.stdin_mode = process::Stdin::Pipe;
  o.stderr_mode = process::Sink::Inherit;
  auto spawned = process::Child::spawn(o);
  ASSERT_TRUE(spawned.has_value());
  process::Child child = std::move(*spawned);

  std::string requests;
  for (int i = 0; i < kCalls; ++i)
    requests += Json({{"id", i},
                      {"cmd", "run_shell_command"},
                      {"args", {{"cwd", "/"}, {"command", "sleep 1"}, {"timeoutMs", 60000}}}})
                    .dump() +
                "\n";
  std::thread writer([&, fd = child.release_stdin()] {
    std::size_t off = 0;
    while (off < requests.size()) {
      ssize_t n = ::write(fd, requests.data() + off, requests.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });

  std::atomic<int> peak{0};
  std::atomic<bool> done{false};
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak.load(), threads_of(child.pid()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(child.stdout_fd(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  done = true;
  sampler.join();
  writer.join();
  auto status = child.wait();
  EXPECT_EQ(status.code, 0);

  std::set<int> answered;
  std::size_t lines = 0;
  for (std::size_t start = 0, nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    Json r = Json::parse(out.substr(start, nl - start));
    ++lines;
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    EXPECT_EQ(r["reply"]["exitCode"], 0) << r.dump();
    answered.insert(r["id"].get<int>());
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kCalls));
  EXPECT_EQ(answered.size(), static_cast<std::size_t>(kCalls));
  ::rmdir(home);
  // 512 workers, plus the driver's own few threads.
  RecordProperty("peakThreads", peak.load());
  EXPECT_GT(peak.load(), 300);
  EXPECT_LE(peak.load(), 512 + 16);
}

}  // namespace
