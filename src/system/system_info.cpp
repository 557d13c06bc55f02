/*
 * Collects what is shown about the machine: fixed platform facts, host name, home and current
 * folder, and sampled CPU, memory and uptime figures. Every outside input goes through a Sources
 * bundle of callbacks (environment lookup, file read, hostname program, current folder), so the
 * parsers can be fed fixed text; Sources::live wires the real ones. The to_json functions build
 * camelCase objects, and stats that could not be read become null.
 */
#include "system/system_info.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "util/app_info.hpp"
#include "util/env.hpp"
#include "util/fsio.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace frim::system {
namespace {

std::optional<std::string> nonblank(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto t = text::trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Unsigned decimal, an optional leading "+", nothing else, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  unsigned long long v = 0;
  if (!text::parse_unsigned(s, ~0ull, v)) return std::nullopt;
  return v;
}

// Calls `f` for each line with one trailing CR removed. Text after the last LF is passed only when
// not empty, so "a\n" gives a single call.
template <typename F>
void for_each_line(std::string_view s, F&& f) {
  while (!s.empty()) {
    auto nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
}

// A value such as "  16318084 kB" gives 16318084; the number stays in kB.
std::optional<std::uint64_t> meminfo_value(std::string_view rest) {
  rest = text::trim(rest);
  while (rest.ends_with("kB")) rest.remove_suffix(2);
  return parse_u64(text::trim(rest));
}

std::optional<std::string> read_whole(const char* path) {
  int fd = fsio::open_path(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string data;
  int e = fsio::read_fd(fd, data);
  ::close(fd);
  if (e != 0 || !text::is_valid_utf8(data)) return std::nullopt;
  return data;
}

std::optional<std::string> run_hostname() {
  process::Options opts;
  opts.argv = {"hostname"};
  auto out = process::run(opts);
  // Only a zero exit counts. The output keeps its trailing newline, which nonblank trims later.
  if (!out || out->status.code != 0) return std::nullopt;
  return text::lossy_utf8(out->out);
}

std::optional<std::string> process_cwd() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      buf.resize(std::char_traits<char>::length(buf.data()));
      return text::lossy_utf8(buf);
    }
    // A buffer that is too small is doubled (256, 512, 1024, …) and the call is tried again; any
    // other failure gives none.
    if (errno != ERANGE) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Sources Sources::live() {
  return Sources{[](const char* name) { return env::text(name); }, read_whole, run_hostname, process_cwd};
}

Json to_json(const SystemRuntimeInfo& i) {
  Json j = Json::object();
  j["platform"] = i.platform;
  j["arch"] = i.arch;
  j["appVersion"] = i.app_version;
  j["hostName"] = i.host_name;
  j["homeDir"] = i.home_dir;
  j["currentDir"] = i.current_dir;
  j["webviewEngine"] = i.webview_engine;
  j["shellName"] = i.shell_name;
  j["supportsMica"] = i.supports_mica;
  return j;
}

Json to_json(const SystemStatsInfo& s) {
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
  Json j = Json::object();
  j["cpuPercent"] = opt(s.cpu_percent);
  j["memUsedGb"] = opt(s.mem_used_gb);
  j["memTotalGb"] = opt(s.mem_total_gb);
  j["uptimeSecs"] = opt(s.uptime_secs);
  return j;
}

SystemRuntimeInfo get_system_info(const Sources& src) {
  SystemRuntimeInfo i;
  i.platform = "linux";
  i.arch = "x86_64";
  i.app_version = kAppVersion;
  // Host name sources are tried in this order, each skipped when missing or blank: COMPUTERNAME,
  // HOSTNAME, /etc/hostname, the hostname program, then "localhost".
  if (auto v = nonblank(src.env("COMPUTERNAME")))
    i.host_name = *v;
  else if (auto v = nonblank(src.env("HOSTNAME")))
    i.host_name = *v;
  else if (auto v = nonblank(src.read_file("/etc/hostname")))
    i.host_name = *v;
  else if (auto v = nonblank(src.hostname_program()))
    i.host_name = *v;
  else
    i.host_name = "localhost";
  // Unlike the host name, home values are taken untrimmed and even when blank.
  if (auto v = src.env("USERPROFILE"))
    i.home_dir = *v;
  else if (auto v = src.env("HOME"))
    i.home_dir = *v;
  else
    i.home_dir = std::string(1, '.');  // (a plain "." trips a GCC 12 -Wrestrict false alarm)
  auto cwd = src.current_dir();
  i.current_dir = cwd ? *cwd : i.home_dir;
  i.webview_engine = i.platform == "macos" ? "WKWebView (WebKit)" : "WebKitGTK 4.1";
  i.shell_name = "bash";
  i.supports_mica = false;
  return i;
}

std::optional<CpuSample> parse_proc_stat_cpu(std::string_view s) {
  std::string_view line = s.substr(0, s.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  // Only the aggregate first line, labelled "cpu " with a space, is read; a per-core line such as
  // "cpu0" does not match.
  if (!line.starts_with("cpu ")) return std::nullopt;
  auto fields = text::split_ascii_space(line);
  std::vector<std::uint64_t> nums;
  for (std::size_t k = 1; k < fields.size(); ++k)
    if (auto v = parse_u64(fields[k])) nums.push_back(*v);
  if (nums.size() < 4) return std::nullopt;
  CpuSample c;
  // Idle time is the fourth number, plus the fifth when present; total is the sum of all of them.
  // For example, "cpu 10 0 5 80 5" gives idle 85 and total 100.
  c.idle = nums[3] + (nums.size() > 4 ? nums[4] : 0);  // unsigned: wraps
  for (auto v : nums) c.total += v;
  return c;
}

std::optional<CpuSample> read_proc_stat_cpu(const Sources& src) {
  auto text = src.read_file("/proc/stat");
  if (!text) return std::nullopt;
  return parse_proc_stat_cpu(*text);
}

std::optional<double> cpu_percent(const std::optional<CpuSample>& first, const std::optional<CpuSample>& second) {
  // Needs two samples in which the total grew. For example, totals 100→300 and idle 85→235 give
  // (200−150)/200 = 25%. If idle went down, the wrapped unsigned difference makes pct hugely
  // negative, and the clamp yields 0.
  if (!first || !second || second->total <= first->total) return std::nullopt;
  double d_total = static_cast<double>(second->total - first->total);
  double d_idle = static_cast<double>(second->idle - first->idle);  // unsigned difference
  double pct = (d_total - d_idle) / d_total * 100.0;
  return std::clamp(pct, 0.0, 100.0);
}

void parse_meminfo(std::string_view meminfo, SystemStatsInfo& into) {
  std::optional<std::uint64_t> total, avail;
  for_each_line(meminfo, [&](std::string_view line) {
    if (line.starts_with("MemTotal:"))
      total = meminfo_value(line.substr(9));
    else if (line.starts_with("MemAvailable:"))
      avail = meminfo_value(line.substr(13));
  });
  // Memory is reported only when both lines parsed; otherwise both fields are cleared together.
  if (!total || !avail) {
    into.mem_used_gb.reset();
    into.mem_total_gb.reset();
    return;
  }
  // Used memory saturates at 0 when available exceeds total. Dividing kB by 1,048,576 gives units
  // of 2^30 bytes, so 16318084 kB becomes about 15.56.
  std::uint64_t used = *avail > *total ? 0 : *total - *avail;
  into.mem_used_gb = static_cast<double>(used) / 1'048'576.0;
  into.mem_total_gb = static_cast<double>(*total) / 1'048'576.0;
}

// Reads the first field of uptime text such as "12345.67 54321.00" and truncates it to whole
// seconds, here 12345.
std::optional<std::uint64_t> parse_uptime(std::string_view uptime) {
  auto fields = text::split_ascii_space(uptime);
  if (fields.empty()) return std::nullopt;
  std::string_view f = fields[0];
  // One leading plus is allowed, since from_chars accepts none, but a second sign after it is
  // refused.
  if (f.starts_with('+')) {
    f.remove_prefix(1);
    if (f.starts_with('-') || f.starts_with('+')) return std::nullopt;
  }
  if (f.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(f.data(), f.data() + f.size(), v);
  if (p != f.data() + f.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large, or too close to zero (a negative exponent).
    auto e = f.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < f.size() && f[e + 1] == '-';
    v = (tiny || f.starts_with('-')) ? 0.0 : std::numeric_limits<double>::infinity();
  }
  // Saturating conversion: NaN and negatives give 0, too large gives the largest value.
  if (std::isnan(v) || v <= 0) return 0;
  // 2^64 is the first double beyond the uint64 range, so the cast below is reached only for values
  // that fit.
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Blocks the calling thread for `interval` between the two CPU samples. The memory fields stay
// unset when /proc/meminfo cannot be read.
SystemStatsInfo get_system_stats(const Sources& src, std::chrono::milliseconds interval) {
  SystemStatsInfo s;
  auto first = read_proc_stat_cpu(src);
  std::this_thread::sleep_for(interval);
  auto second = read_proc_stat_cpu(src);
  s.cpu_percent = cpu_percent(first, second);
  if (auto mem = src.read_file("/proc/meminfo")) parse_meminfo(*mem, s);
  if (auto up = src.read_file("/proc/uptime")) s.uptime_secs = parse_uptime(*up);
  return s;
}

}  // namespace frim::system
