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

// Live processes whose command line holds `needle` and, when `env_needle` is given, whose
// environment holds it too (so parallel tests running the same program are told apart).
// Processes may vanish while being read; they simply do not count.
inline std::vector<int> processes_with(const std::string& needle, const std::string& env_needle = {}) {
  namespace fs = std::filesystem;
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (slurp_proc(e.path() / "cmdline").find(needle) == std::string::npos) continue;
    if (!env_needle.empty() && slurp_proc(e.path() / "environ").find(env_needle) == std::string::npos) continue;
    std::string stat = slurp_proc(e.path() / "stat");
    auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')) continue;
    pids.push_back(std::stoi(name));
  }
  return pids;
}

// The children of `pid` that have ended and wait to be reaped.
inline std::vector<int> zombie_children_of(int pid) {
  namespace fs = std::filesystem;
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = slurp_proc(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size() || stat[close + 2] != 'Z') continue;
    if (std::stoi(stat.substr(close + 4)) == pid) pids.push_back(std::stoi(name));
  }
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
