#pragma once
// What a test sees of the processes on the machine, read from /proc: survivors of a
// command, and the threads of a driver.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace frim::testing {

inline std::string slurp_proc(const std::filesystem::path& p) {
  std::string out;
  try {
    std::ifstream f(p, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

// The number of every process on the machine, in /proc's order.
inline void for_each_process(const std::function<void(int, const std::filesystem::path&)>& visit) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    visit(std::stoi(name), e.path());
  }
}

// The fields of /proc/<pid>/stat after the command's name (which may hold blanks and
// parentheses): the state first, then the parent's number. Empty once the process is gone.
inline std::string stat_after_name(const std::filesystem::path& proc_dir) {
  std::string stat = slurp_proc(proc_dir / "stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? std::string() : stat.substr(close + 2);
}

// Live processes whose command line holds `needle` and, when `env_needle` is given, whose
// environment holds it too (so parallel tests running the same program are told apart).
// Processes may vanish while being read; they simply do not count.
inline std::vector<int> processes_with(const std::string& needle, const std::string& env_needle = {}) {
  std::vector<int> pids;
  for_each_process([&](int pid, const std::filesystem::path& dir) {
    if (slurp_proc(dir / "cmdline").find(needle) == std::string::npos) return;
    if (!env_needle.empty() && slurp_proc(dir / "environ").find(env_needle) == std::string::npos) return;
    if (std::string fields = stat_after_name(dir); !fields.empty() && fields[0] != 'Z') pids.push_back(pid);
  });
  return pids;
}

// The children of `pid` that have ended and wait to be reaped.
inline std::vector<int> zombie_children_of(int pid) {
  std::vector<int> pids;
  for_each_process([&](int child, const std::filesystem::path& dir) {
    std::string fields = stat_after_name(dir);
    if (fields.size() > 2 && fields[0] == 'Z' && std::stoi(fields.substr(2)) == pid) pids.push_back(child);
  });
  return pids;
}

inline int thread_count(int pid) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

inline bool wait_until(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

}  // namespace frim::testing
