#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace frim::system {

struct SystemRuntimeInfo {
  std::string platform;
  std::string arch;
  std::string app_version;
  std::string host_name;
  std::string home_dir;
  std::string current_dir;
  std::string webview_engine;
  std::string shell_name;
  bool supports_mica = false;
};
Json to_json(const SystemRuntimeInfo& i);

struct SystemStatsInfo {
  std::optional<double> cpu_percent;
  std::optional<double> mem_used_gb;
  std::optional<double> mem_total_gb;
  std::optional<std::uint64_t> uptime_secs;
};
Json to_json(const SystemStatsInfo& s);

// Where the facts come from; the defaults read the live process, files and programs.
// Tests replace them to check every fallback.
struct Sources {
  // A variable's value when it is set and valid UTF-8.
  std::function<std::optional<std::string>(const char*)> env;
  // A whole file as text, none when it cannot be read.
  std::function<std::optional<std::string>(const char*)> read_file;
  // Standard output of `hostname`, only when it exited with status 0.
  std::function<std::optional<std::string>()> hostname_program;
  // The process's current directory, none when it cannot be determined.
  std::function<std::optional<std::string>()> current_dir;
  static Sources live();
};

SystemRuntimeInfo get_system_info(const Sources& src);

// (idle, total) counters of the aggregate line of /proc/stat.
struct CpuSample {
  std::uint64_t idle = 0;
  std::uint64_t total = 0;
};
std::optional<CpuSample> parse_proc_stat_cpu(std::string_view proc_stat);
std::optional<CpuSample> read_proc_stat_cpu(const Sources& src);
std::optional<double> cpu_percent(const std::optional<CpuSample>& first, const std::optional<CpuSample>& second);
// Fills the two memory fields (both or neither).
void parse_meminfo(std::string_view meminfo, SystemStatsInfo& into);
std::optional<std::uint64_t> parse_uptime(std::string_view uptime);

// Two CPU samples `interval` apart, then memory and uptime.
SystemStatsInfo get_system_stats(const Sources& src,
                                 std::chrono::milliseconds interval = std::chrono::milliseconds(150));

}  // namespace frim::system
