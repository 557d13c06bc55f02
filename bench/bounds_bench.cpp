// Memory and time of two commands whose input has no natural end, each the whole driver
// process (frim-invoke) with its peak resident size from wait4:
//   edit_workspace_file of a 1 MiB file that another writer keeps appending to (up to
//                       FRIM_BOUNDS_APPEND_MIB, 2048 by default, then it stops)
//   grep_workspace      over a folder nested 30,000 levels deep (a file every 1,000 levels)
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "util/fsio.hpp"
#include "util/json.hpp"
#include "util/process.hpp"
#include "util/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using namespace frim;
using Clock = std::chrono::steady_clock;

const std::string kRoot = (fs::temp_directory_path() / "frim-bounds-bench").string();
constexpr int kDepth = 30'000;

struct Measured {
  bool ok = false;
  double wall_s = 0;
  long peak_kib = 0;
};

// Runs the driver to its end; its output is dropped.
Measured run_driver(const std::vector<std::string>& args) {
  process::Options o;
  o.argv = {FRIM_INVOKE};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.stdout_mode = process::Sink::Null;
  o.stderr_mode = process::Sink::Null;
  const auto start = Clock::now();
  auto child = process::Child::spawn(o);
  if (!child) return {};
  int status = 0;
  rusage u{};
  if (::wait4(child->pid(), &status, 0, &u) < 0) return {};
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, std::chrono::duration<double>(Clock::now() - start).count(),
          u.ru_maxrss};
}

// 30,000 folders one in another, each named "d", with a file holding the needle every
// 1,000 levels. Made once and kept between runs.
void ensure_deep_tree(const std::string& top) {
  if (fs::exists(top + "/.complete")) return;
  // Far too deep for a removal by path.
  process::Options rm;
  rm.argv = {"rm", "-rf", top};
  process::run(rm);
  fs::create_directories(top);
  UniqueFd dir(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (int level = 0; level <= kDepth; ++level) {
    if (level % 1000 == 0 || level == kDepth) {
      UniqueFd f(::openat(dir.get(), "f.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      fsio::write_fd(f.get(), fmt::format("needle at level {}\n", level));
    }
    if (level == kDepth) break;
    ::mkdirat(dir.get(), "d", 0755);
    dir.reset(::openat(dir.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  fsio::write_file(top + "/.complete", "");
}

void growing_edit() {
  const char* env = std::getenv("FRIM_BOUNDS_APPEND_MIB");
  const std::size_t cap_mib = env ? static_cast<std::size_t>(std::atoll(env)) : 2048;
  const std::string ws = kRoot + "/edit";
  fs::remove_all(ws);
  fs::create_directories(ws);
  const std::string file = ws + "/log.txt";
  fsio::write_file(file, "first line\n" + std::string(1 << 20, 'a'));
  std::atomic<bool> done{false};
  std::atomic<std::size_t> appended{0};
  std::thread appender([&] {
    UniqueFd out(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const std::string chunk(1 << 20, 'b');
    while (!done && appended < (cap_mib << 20) && ::write(out.get(), chunk.data(), chunk.size()) > 0)
      appended += chunk.size();
  });
  Json args = {{"workspaceRoot", ws}, {"path", "log.txt"}, {"oldStr", "first"}, {"newStr", "1st"}};
  Measured m = run_driver({"edit_workspace_file", args.dump()});
  done = true;
  appender.join();
  std::error_code ec;
  auto edited = fs::file_size(file, ec);
  fmt::print(
      "edit of a growing file:  {}  {:.2f} s  peak {:.1f} MiB  file after the edit {:.1f} MiB  appended "
      "meanwhile {} MiB\n",
      m.ok ? "ok    " : "FAILED", m.wall_s, static_cast<double>(m.peak_kib) / 1024,
      static_cast<double>(edited) / (1 << 20), appended.load() >> 20);
  fs::remove_all(ws);
}

void deep_search() {
  const std::string top = kRoot + "/deep";
  ensure_deep_tree(top);
  Json args = {{"cwd", top}, {"pattern", "needle"}, {"maxResults", 1000}};
  Measured m = run_driver({"grep_workspace", args.dump()});
  fmt::print("search, {} levels deep:  {}  {:.2f} s  peak {:.1f} MiB\n", kDepth, m.ok ? "ok    " : "FAILED", m.wall_s,
             static_cast<double>(m.peak_kib) / 1024);
}

}  // namespace

int main() {
  growing_edit();
  deep_search();
}
