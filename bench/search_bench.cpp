// grep_workspace against ripgrep on four trees, every match asked for:
//   whole process   frim-invoke grep_workspace  vs  rg -i -F -n (line numbers, as our replies carry)
//   in process      grep_workspace_blocking and its reply serialised (the window's path)  vs  the same rg
// Rounds are interleaved and each figure is the median of the per-round ratios, so other
// work on the machine weighs on both sides alike. FRIM_SEARCH_ROUNDS sets the rounds (15).
// Without rg on PATH (tools/setup.sh --bench installs it) only our own times are shown.
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "util/json_write.hpp"
#include "util/process.hpp"
#include "workspace/search.hpp"

namespace {

namespace fs = std::filesystem;
using namespace frim;
using Clock = std::chrono::steady_clock;

const std::string kRoot = (fs::temp_directory_path() / "frim-search-bench").string();

// Opens in binary mode with truncation, so the bytes land exactly as given and a rerun replaces
// any earlier content.
void write(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

const char* kWords[] = {"const",  "value",  "return", "function", "import", "export", "struct", "while",  "index",
                        "buffer", "render", "state",  "props",    "async",  "await",  "string", "number", "Widget"};
const char* kNeedles[] = {"FrimNeedle", "frimneedle", "FRIMNEEDLE", "fRiMnEeDlE"};

// Source-like text of about `bytes`, one line in ~`every` holding the needle in some case.
std::string body(std::mt19937& rng, std::size_t bytes, unsigned every) {
  std::string b;
  b.reserve(bytes + 200);
  while (b.size() < bytes) {
    int n = 4 + static_cast<int>(rng() % 8);
    b.append(static_cast<std::size_t>(rng() % 4) * 2, ' ');
    for (int w = 0; w < n; ++w) {
      b += kWords[rng() % std::size(kWords)];
      b += ' ';
    }
    if (rng() % every == 0) b += kNeedles[rng() % 4];
    b += rng() % 2 ? ";\n" : " {\n";
  }
  return b;
}

// Made once and kept between runs: 20 x 20 folders of 50 files of ~10 KB (200 MB), and
// 250 folders of 200 files of ~300 bytes.
void ensure_trees() {
  // The marker is written last, so a tree left half made by an interrupted run is removed and
  // built again.
  if (fs::exists(kRoot + "/.complete")) return;
  fs::remove_all(kRoot);
  // A fixed seed gives the same file contents every time the trees are made.
  std::mt19937 rng(7);
  // 20 x 20 folders x 50 files = 20,000 files of about 10 KB each.
  for (int a = 0; a < 20; ++a)
    for (int b = 0; b < 20; ++b) {
      std::string dir = fmt::format("{}/large/pkg{}/mod{}", kRoot, a, b);
      fs::create_directories(dir);
      for (int f = 0; f < 50; ++f) write(fmt::format("{}/file{}.ts", dir, f), body(rng, 10'000, 400));
    }
  // 250 x 200 = 50,000 files of about 300 bytes each.
  for (int a = 0; a < 250; ++a) {
    std::string dir = fmt::format("{}/small/d{}", kRoot, a);
    fs::create_directories(dir);
    for (int f = 0; f < 200; ++f) write(fmt::format("{}/f{}.txt", dir, f), body(rng, 300, 40));
  }
  write(kRoot + "/.complete", "");
}

struct Tree {
  std::string name, dir, pattern;
};

struct Timed {
  bool ok = false;
  double wall_ms = 0, cpu_ms = 0;
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double children_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// CPU time is the growth of the reaped-children total across the run. It therefore covers the
// program and every descendant it reaped.
Timed run_program(const std::vector<std::string>& argv) {
  process::Options o;
  o.argv = argv;
  o.stdout_mode = process::Sink::Null;
  o.stderr_mode = process::Sink::Null;
  // Both our driver and rg run under this same locale.
  o.env_set = {{"LC_ALL", "C.UTF-8"}};
  double cpu = children_cpu_ms();
  auto start = Clock::now();
  // A missing exit code, as when the program dies by a signal, becomes 2 and so counts as a
  // failure.
  auto r = process::run(o);
  // rg answers 1 when nothing matched
  return Timed{r && r->status.code.value_or(2) <= 1, ms_since(start), children_cpu_ms() - cpu};
}

// The timed span covers the search and the serialising of its reply; the text itself is discarded.
// `hits` is passed back through the reference, and the limit of 1e9 asks for every match.
Timed run_in_process(const Tree& tree, std::size_t& hits) {
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  auto start = Clock::now();
  auto r = workspace::grep_workspace_blocking(tree.dir, tree.pattern, 1'000'000'000);
  hits = r->size();
  std::string text = json_text(workspace::grep_reply(std::move(*r)));
  double wall = ms_since(start);
  ::getrusage(RUSAGE_SELF, &after);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return {true, wall, ms(after.ru_utime) - ms(before.ru_utime) + ms(after.ru_stime) - ms(before.ru_stime)};
}

// An even count averages the middle pair: {1, 2, 3, 4} gives 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool have_rg() { return run_program({"rg", "--version"}).ok; }

}  // namespace

int main() {
  ensure_trees();
  const std::vector<Tree> trees = {
      {"20,000 files / 200 MB", kRoot + "/large", "frimneedle"},
      {"/usr/include, rare word", "/usr/include", "strverscmp"},
      {"/usr/include, common phrase", "/usr/include", "const char *"},
      {"50,000 small files", kRoot + "/small", "frimneedle"},
  };
  const char* env_rounds = std::getenv("FRIM_SEARCH_ROUNDS");
  // A value of 0, or one atoi cannot read, still gives one round.
  const int rounds = env_rounds ? std::max(1, std::atoi(env_rounds)) : 15;
  const bool rg = have_rg();
  const std::string invoke = FRIM_INVOKE;
  if (!rg) fmt::print("rg not found: our own times only (tools/setup.sh --bench installs ripgrep)\n");

  struct Samples {
    std::vector<double> ours, inproc, theirs, whole_ratio, inproc_ratio, ours_cpu, theirs_cpu;
    std::size_t hits = 0;
  };
  std::vector<Samples> s(trees.size());
  // The three runs of a tree go back to back in each round, so a passing load on the machine hits
  // all three.
  for (int round = -1; round < rounds; ++round) {  // round -1 warms the page cache
    for (std::size_t i = 0; i < trees.size(); ++i) {
      const Tree& t = trees[i];
      std::string args = Json({{"cwd", t.dir}, {"pattern", t.pattern}, {"maxResults", 1'000'000'000}}).dump();
      auto ours = run_program({invoke, "grep_workspace", args});
      auto inproc = run_in_process(t, s[i].hits);
      Timed theirs = rg ? run_program({"rg", "-i", "-F", "-n", "--", t.pattern, t.dir}) : Timed{};
      // A failed run of ours drops the whole round for that tree. A failed rg run keeps our
      // figures but adds no ratio.
      if (round < 0 || !ours.ok) continue;
      s[i].ours.push_back(ours.wall_ms);
      // This is a CPU share: 300 ms of CPU over 100 ms of wall time prints as 300%, meaning about
      // three cores busy.
      s[i].ours_cpu.push_back(ours.cpu_ms / ours.wall_ms);
      s[i].inproc.push_back(inproc.wall_ms);
      if (theirs.ok) {
        s[i].theirs.push_back(theirs.wall_ms);
        s[i].theirs_cpu.push_back(theirs.cpu_ms / theirs.wall_ms);
        // This is the ratio of each round, not of the medians: rounds of 10/5 and 12/4 ms give
        // ratios 2 and 3, so the median is 2.5.
        s[i].whole_ratio.push_back(ours.wall_ms / theirs.wall_ms);
        s[i].inproc_ratio.push_back(inproc.wall_ms / theirs.wall_ms);
      }
    }
  }
  fmt::print("grep_workspace vs rg, {} interleaved rounds, medians (ratios: median of per-round ratios)\n", rounds);
  fmt::print("{:<30} {:>7} {:>10} {:>6} {:>10} {:>9} {:>6} {:>11} {:>12}\n", "tree", "hits", "frim-inv", "cpu",
             "in-proc", "rg", "cpu", "whole/rg", "in-proc/rg");
  for (std::size_t i = 0; i < trees.size(); ++i) {
    const auto& x = s[i];
    fmt::print("{:<30} {:>7} {:>8.1f}ms {:>5.0f}% {:>8.1f}ms {:>7.1f}ms {:>5.0f}% {:>10.2f}x {:>11.2f}x\n",
               trees[i].name, x.hits, median(x.ours), 100 * median(x.ours_cpu), median(x.inproc), median(x.theirs),
               100 * median(x.theirs_cpu), median(x.whole_ratio), median(x.inproc_ratio));
  }
  return 0;
}
