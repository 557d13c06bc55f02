/*
 * Checks how system info and live stats are gathered, with every outside source replaced by a
 * `Fake` built from tables: environment lookups, file reads, a host-name program and the current
 * directory. Host names are tried in a fixed order, each trimmed, and a blank result counts as
 * absent. Stats come from two `/proc/stat` samples plus `/proc/meminfo` and `/proc/uptime`, and
 * any that cannot be read become JSON null. The last tests go through the driver against the real
 * process.
 */
#include <gtest/gtest.h>

#include <map>

#include "../workspace/support.hpp"
#include "system/system_info.hpp"

namespace frim::system {
namespace {

// Sources fed from tables instead of the live process.
struct Fake {
  // A key missing from either map makes its lookup give nullopt, which is how a test stands for an
  // unset variable or an unreadable file.
  std::map<std::string, std::string> env, files;
  std::optional<std::string> hostname;
  std::optional<std::string> cwd = std::string("/work/here");
  // Counts calls to the host-name program, so a test can see whether resolution ever reached it.
  int hostname_runs = 0;

  // Every lambda captures `this` and reads the fields when called, so the `Fake` must outlive the
  // returned `Sources`.
  Sources sources() {
    // The order is positional: environment lookup, file read, host-name program, current
    // directory.
    return Sources{[this](const char* n) -> std::optional<std::string> {
                     auto it = env.find(n);
                     return it == env.end() ? std::nullopt : std::optional(it->second);
                   },
                   [this](const char* p) -> std::optional<std::string> {
                     auto it = files.find(p);
                     return it == files.end() ? std::nullopt : std::optional(it->second);
                   },
                   [this] {
                     ++hostname_runs;
                     return hostname;
                   },
                   [this] { return cwd; }};
  }
};

TEST(SystemInfo, HostNameSourcesInOrder) {
  // In each row, `program` is what the host-name program prints. The order shown: COMPUTERNAME,
  // then HOSTNAME, then `/etc/hostname`, then the program, else "localhost". In the second row,
  // COMPUTERNAME "  \t" trims to empty, so HOSTNAME "second" wins.
  struct Case {
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> files;
    std::optional<std::string> program;
    std::string expect;
  } cases[] = {
      {{{"HOSTNAME", "  box  "}}, {}, std::nullopt, "box"},
      {{{"COMPUTERNAME", "  \t"}, {"HOSTNAME", "second"}}, {}, std::nullopt, "second"},
      {{{"COMPUTERNAME", "first"}, {"HOSTNAME", "second"}}, {}, std::nullopt, "first"},
      {{}, {{"/etc/hostname", "from-file\n"}}, "prog", "from-file"},
      {{}, {{"/etc/hostname", "\n"}}, std::nullopt, "localhost"},
      {{}, {{"/etc/hostname", "\n"}}, " prog-name\n", "prog-name"},
      {{}, {}, "   ", "localhost"},
  };
  for (const auto& c : cases) {
    Fake f;
    f.env = c.env;
    f.files = c.files;
    f.hostname = c.program;
    EXPECT_EQ(get_system_info(f.sources()).host_name, c.expect);
  }
  // The program runs only when nothing before it gives a name.
  Fake named;
  named.env = {{"HOSTNAME", "x"}};
  get_system_info(named.sources());
  EXPECT_EQ(named.hostname_runs, 0);
}

TEST(SystemInfo, HomeAndCurrentDirectory) {
  Fake f;
  f.env = {{"HOME", "/home/u"}};
  SystemRuntimeInfo i = get_system_info(f.sources());
  EXPECT_EQ(i.home_dir, "/home/u");
  EXPECT_EQ(i.current_dir, "/work/here");
  // USERPROFILE is consulted before HOME, and unlike host names an empty value is kept rather than
  // skipped.
  f.env["USERPROFILE"] = "";  // taken as it is, even empty
  EXPECT_EQ(get_system_info(f.sources()).home_dir, "");
  Fake none;
  // With no home variable and no current directory, both fall back to ".".
  none.cwd.reset();
  i = get_system_info(none.sources());
  EXPECT_EQ(i.home_dir, ".");
  EXPECT_EQ(i.current_dir, ".");
  // Platform, arch, version, engine and shell come out fixed here; the key order in the text is
  // part of what is checked.
  EXPECT_EQ(
      to_json(i).dump(),
      R"({"platform":"linux","arch":"x86_64","appVersion":"1.15.0","hostName":"localhost","homeDir":".","currentDir":".",)"
      R"("webviewEngine":"WebKitGTK 4.1","shellName":"bash","supportsMica":false})");
}

TEST(SystemInfo, ThroughTheDriverWithAnInjectedEnvironment) {
  testing::TempDir t;
  Json r = testing::call_ok("get_system_info", Json::object(),
                            {.env = {{"HOSTNAME", " injected "}, {"HOME", t.path()}},
                             .unset_env = {"COMPUTERNAME", "USERPROFILE"},
                             .cwd = t.path()});
  EXPECT_EQ(r["hostName"], "injected");
  EXPECT_EQ(r["homeDir"], t.path());
  EXPECT_EQ(r["currentDir"], t.path());
  EXPECT_EQ(r["appVersion"], "1.15.0");
  // Without either home variable the driver also reports ".".
  Json bare = testing::call_ok("get_system_info", Json::object(), {.unset_env = {"USERPROFILE", "HOME"}});
  EXPECT_EQ(bare["homeDir"], ".");
}

TEST(ProcStat, Samples) {
  // Total is the sum of the fields (100+0+100+800+100 = 1100), and idle is the fourth plus the
  // fifth (800+100 = 900). The `cpu0` line is ignored.
  auto a = parse_proc_stat_cpu("cpu  100 0 100 800 100\ncpu0 1 2 3 4\n");
  auto b = parse_proc_stat_cpu("cpu  150 0 150 850 150\n");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->idle, 900u);
  EXPECT_EQ(a->total, 1100u);
  // Sample b has total 1300 and idle 1000. The deltas are 200 and 100, so the busy share is
  // 100/200 = 50%.
  EXPECT_EQ(cpu_percent(a, b), 50.0);
  // A total that stays the same or goes down gives no percentage at all.
  EXPECT_EQ(cpu_percent(a, a), std::nullopt);  // no time passed in the counters
  EXPECT_EQ(cpu_percent(b, a), std::nullopt);
  EXPECT_EQ(cpu_percent(std::nullopt, b), std::nullopt);
  // Only a first line starting with the aggregate `cpu` and holding at least four numbers parses.
  EXPECT_FALSE(parse_proc_stat_cpu("cpu0 1 2 3 4 5\n"));
  EXPECT_FALSE(parse_proc_stat_cpu("cpu 1 2 3\n"));
  EXPECT_FALSE(parse_proc_stat_cpu("intr 1 2 3 4\ncpu 1 2 3 4\n"));
  EXPECT_FALSE(parse_proc_stat_cpu(""));
  // Unparsable fields are skipped; "+" is accepted; four numbers count idle alone.
  auto c = parse_proc_stat_cpu("cpu 1 x +2 3 4\r\n");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->idle, 4u);
  EXPECT_EQ(c->total, 10u);
  // An idle count that went down gives 0, not a negative share.
  EXPECT_EQ(cpu_percent(CpuSample{100, 1000}, CpuSample{50, 1100}), 0.0);
}

TEST(ProcMeminfoAndUptime, Parsing) {
  SystemStatsInfo s;
  // The values are in kB divided by 1024², so 16384000 kB gives 15.625. Used is total minus
  // MemAvailable, here 8192000 kB or 7.8125; MemFree plays no part.
  parse_meminfo("MemTotal:       16384000 kB\nMemFree: 1 kB\nMemAvailable:    8192000 kB\n", s);
  EXPECT_EQ(s.mem_total_gb, 15.625);
  EXPECT_EQ(s.mem_used_gb, 7.8125);
  SystemStatsInfo more_free;
  // When available exceeds total, used is clamped to 0 instead of going negative.
  parse_meminfo("MemTotal: 100 kB\nMemAvailable: 200 kB\n", more_free);
  EXPECT_EQ(more_free.mem_used_gb, 0.0);
  SystemStatsInfo missing;
  // Without MemAvailable neither value is set.
  parse_meminfo("MemTotal: 16384000 kB\n", missing);
  EXPECT_FALSE(missing.mem_total_gb);
  EXPECT_FALSE(missing.mem_used_gb);
  SystemStatsInfo bad_later;
  // A later unparsable MemTotal leaves both unset, even though good values came before it.
  parse_meminfo("MemTotal: 100 kB\nMemAvailable: 50 kB\nMemTotal: lots\n", bad_later);
  EXPECT_FALSE(bad_later.mem_total_gb);
  SystemStatsInfo kb_kb;
  // Doubled or missing units and a leading "+" are tolerated: 2097152 kB is 2.0, and 2097152 −
  // 1048576 kB used is 1.0.
  parse_meminfo("MemTotal: 2097152 kBkB\nMemAvailable: +1048576\n", kb_kb);
  EXPECT_EQ(kb_kb.mem_total_gb, 2.0);
  EXPECT_EQ(kb_kb.mem_used_gb, 1.0);

  // Only the first field counts and its fraction is dropped. Negatives clamp to 0, values too
  // large saturate at the maximum, and non-numbers give nullopt.
  EXPECT_EQ(parse_uptime("12345.67 54321.00\n"), 12345u);
  EXPECT_EQ(parse_uptime("  7\n"), 7u);
  EXPECT_EQ(parse_uptime("-5.5 1"), 0u);
  EXPECT_EQ(parse_uptime("1e30"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_uptime("1e999"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_uptime("1e-999"), 0u);
  EXPECT_EQ(parse_uptime(""), std::nullopt);
  EXPECT_EQ(parse_uptime("abc 1"), std::nullopt);
  EXPECT_EQ(parse_uptime("+-1"), std::nullopt);
}

TEST(SystemStats, FromInjectedFilesAndLive) {
  Fake f;
  int reads = 0;
  Sources src = f.sources();
  // Only the file reader is swapped, so the rest still comes from the `Fake`. `/proc/stat` returns
  // the first sample once and the second after that.
  src.read_file = [&](const char* p) -> std::optional<std::string> {
    std::string path = p;
    if (path == "/proc/stat") return ++reads == 1 ? "cpu  100 0 100 800 100\n" : "cpu  150 0 150 850 150\n";
    if (path == "/proc/meminfo") return "MemTotal: 16384000 kB\nMemAvailable: 8192000 kB\n";
    if (path == "/proc/uptime") return "12345.67 1.0\n";
    return std::nullopt;
  };
  // The duration is the wait between the two `/proc/stat` reads; zero keeps the test instant.
  SystemStatsInfo s = get_system_stats(src, std::chrono::milliseconds(0));
  EXPECT_EQ(to_json(s).dump(), R"({"cpuPercent":50.0,"memUsedGb":7.8125,"memTotalGb":15.625,"uptimeSecs":12345})");

  Sources nothing = f.sources();
  EXPECT_EQ(to_json(get_system_stats(nothing, std::chrono::milliseconds(0))).dump(),
            R"({"cpuPercent":null,"memUsedGb":null,"memTotalGb":null,"uptimeSecs":null})");

  auto start = std::chrono::steady_clock::now();
  Json live = testing::call_ok("get_system_stats", Json::object());
  // The live call takes at least 150 ms, so the driver waits at least that long between its CPU
  // samples.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  ASSERT_TRUE(live["cpuPercent"].is_number());
  EXPECT_GE(live["cpuPercent"].get<double>(), 0.0);
  EXPECT_LE(live["cpuPercent"].get<double>(), 100.0);
  EXPECT_GT(live["memTotalGb"].get<double>(), 0.0);
  EXPECT_TRUE(live["uptimeSecs"].is_number_unsigned());
}

}  // namespace
}  // namespace frim::system
