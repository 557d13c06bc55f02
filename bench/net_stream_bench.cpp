// Streamed requests end to end: lines from the fixture server through `curl` and the
// stream worker to the event sink of `frim-invoke`, against `curl -N` reading the same
// stream directly. Reports lines per second and per-line delay (receipt time minus the
// server's send time, both wall clock on this machine).
//
//   build/bench/net_stream_bench   (needs python3 and curl; talks to 127.0.0.1 only)
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/process.hpp"

namespace {

namespace fs = std::filesystem;
using frim::Json;
namespace process = frim::process;

std::int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

fs::path self_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }
fs::path source_dir() { return fs::path(__FILE__).parent_path().parent_path(); }

class Server {
 public:
  Server() {
    process::Options o;
    o.argv = {"python3", (source_dir() / "tests/net/fixture_server.py").string()};
    o.stdin_mode = process::Stdin::Pipe;
    auto c = process::Child::spawn(o);
    if (!c) throw std::runtime_error("cannot start the fixture server");
    child_.emplace(std::move(*c));
    std::string line;
    char ch;
    while (::read(child_->stdout_fd(), &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    port_ = std::stoi(line);
  }
  ~Server() {
    child_->kill_tree(SIGKILL);
    child_->wait();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::optional<process::Child> child_;
  int port_ = 0;
};

Server& server() {
  static Server s;
  return s;
}

struct Run {
  double seconds = 0;
  std::size_t lines = 0;
  std::vector<double> delay_ms;  // per stamped line
};

// Runs `argv`, reading its standard output as it comes and noting when each line arrived.
// `extract` turns an output line into the relayed stamped line (or nothing).
template <typename Extract>
Run measure(std::vector<std::string> argv, Extract extract) {
  process::Options o;
  o.argv = std::move(argv);
  o.stderr_mode = process::Sink::Null;
  auto start = std::chrono::steady_clock::now();
  auto c = process::Child::spawn(o);
  if (!c) throw std::runtime_error("cannot start " + o.argv[0]);
  Run run;
  std::string pending;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(c->stdout_fd(), buf, sizeof buf);
    if (n <= 0) break;
    std::int64_t now = wall_ns();
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t pos = 0;
    for (std::size_t nl; (nl = pending.find('\n', pos)) != std::string::npos; pos = nl + 1) {
      std::string_view line(pending.data() + pos, nl - pos);
      if (auto stamped = extract(line)) {
        ++run.lines;
        auto sp = stamped->find(' ');
        if (sp != std::string::npos) {
          auto sp2 = stamped->find(' ', sp + 1);
          std::int64_t sent = std::stoll(stamped->substr(sp + 1, sp2 - sp - 1));
          run.delay_ms.push_back(static_cast<double>(now - sent) / 1e6);
        }
      }
    }
    pending.erase(0, pos);
  }
  c->wait();
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

Run raw_curl(const std::string& url) {
  return measure({"curl", "-q", "-sS", "-N", "--no-buffer", url},
                 [](std::string_view line) -> std::optional<std::string> { return std::string(line); });
}

Run relayed(const std::string& url) {
  std::string invoke = (self_dir().parent_path() / "tests/frim-invoke").string();
  Json args = {{"url", url}, {"headers", Json::array()}, {"body", "{}"}, {"streamKey", "bench"}};
  return measure({invoke, "llm_http_stream_post", args.dump()},
                 [](std::string_view line) -> std::optional<std::string> {
                   constexpr std::string_view kLine = R"("kind":"line","line":")";
                   auto at = line.find(kLine);
                   if (at == std::string_view::npos) return std::nullopt;
                   auto rest = line.substr(at + kLine.size());
                   auto end = rest.rfind('"');
                   if (end == std::string_view::npos || end == 0) return std::nullopt;
                   return std::string(rest.substr(0, end));
                 });
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Runs every iteration, then reports over all of them together.
template <typename Fn>
void run_all(benchmark::State& state, Fn fn) {
  Run total;
  for (auto _ : state) {
    Run r = fn();
    state.SetIterationTime(r.seconds);
    total.seconds += r.seconds;
    total.lines += r.lines;
    total.delay_ms.insert(total.delay_ms.end(), r.delay_ms.begin(), r.delay_ms.end());
  }
  state.counters["lines_per_s"] = static_cast<double>(total.lines) / total.seconds;
  state.counters["delay_p50_ms"] = percentile(total.delay_ms, 0.5);
  state.counters["delay_p99_ms"] = percentile(total.delay_ms, 0.99);
  state.counters["delay_max_ms"] = percentile(total.delay_ms, 1.0);
}

// As fast as the server can write: throughput.
constexpr const char* kFlood = "/stamped?n=200000&pad=40";
// One line a millisecond: per-line delay while the stream is otherwise idle.
constexpr const char* kPaced = "/stamped?n=2000&delay=1&pad=40";

void BM_CurlDirect_Flood(benchmark::State& state) {
  run_all(state, [] { return raw_curl(server().url(kFlood)); });
}
void BM_Relayed_Flood(benchmark::State& state) {
  run_all(state, [] { return relayed(server().url(kFlood)); });
}
void BM_CurlDirect_Paced(benchmark::State& state) {
  run_all(state, [] { return raw_curl(server().url(kPaced)); });
}
void BM_Relayed_Paced(benchmark::State& state) {
  run_all(state, [] { return relayed(server().url(kPaced)); });
}

BENCHMARK(BM_CurlDirect_Flood)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Relayed_Flood)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlDirect_Paced)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Relayed_Paced)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
