// Workspace tools against the raw system calls or programs they wrap.
//   grep_workspace   vs GNU grep -rIiF (and rg -iF when installed) on ~20,000 files / ~200 MB
//   list_directory   vs readdir + lstat on 10,000 entries
//   read_workspace_file vs open + read of 1 MiB
//   run_shell_command("true") vs bash -lc true
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "util/process.hpp"
#include "workspace/files.hpp"
#include "workspace/search.hpp"
#include "workspace/shell_runner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace frim;

// All fixtures live under one fixed folder in the system temp directory, so later runs of the
// benchmark reuse them instead of rebuilding.
const std::string kRoot = (fs::temp_directory_path() / "frim-workspace-bench").string();
const std::string kTree = kRoot + "/tree";
const std::string kList = kRoot + "/list";
const std::string kMiB = kRoot + "/one-mib.txt";
// The fixtures write this word in four letter cases. Only case-insensitive searches (grep -i, rg
// -i) match all of them.
constexpr const char* kNeedle = "frimneedle";

// Opens with trunc, so an existing file is replaced rather than appended to.
void write(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// 20 x 20 folders of 50 source-like files, about 10 KB each; one line in ~400 holds the
// needle in some case. Made once and kept between runs.
void ensure_fixtures() {
  // The `.complete` marker is written last. A build that was cut short leaves no marker, so the
  // next run wipes the folder and starts over.
  if (fs::exists(kRoot + "/.complete")) return;
  fs::remove_all(kRoot);
  // The fixed seed 7 makes every rebuild produce the same bytes, so hit counts and timings stay
  // comparable across rebuilds.
  std::mt19937 rng(7);
  const char* words[] = {"const",  "value",  "return", "function", "import", "export", "struct", "while",  "index",
                         "buffer", "render", "state",  "props",    "async",  "await",  "string", "number", "Widget"};
  const char* needles[] = {"FrimNeedle", "frimneedle", "FRIMNEEDLE", "fRiMnEeDlE"};
  for (int a = 0; a < 20; ++a)
    for (int b = 0; b < 20; ++b) {
      std::string dir = kTree + "/pkg" + std::to_string(a) + "/mod" + std::to_string(b);
      fs::create_directories(dir);
      for (int f = 0; f < 50; ++f) {
        std::string body;
        body.reserve(11000);
        while (body.size() < 10'000) {
          // Each line gets 4 to 11 words (4 + 0..7), indented by 0, 2, 4 or 6 spaces.
          int n = 4 + static_cast<int>(rng() % 8);
          body.append(static_cast<std::size_t>(rng() % 4) * 2, ' ');
          for (int w = 0; w < n; ++w) {
            body += words[rng() % std::size(words)];
            body += ' ';
          }
          // About one line in 400 gets a needle appended, in one of the four cases.
          if (rng() % 400 == 0) body += needles[rng() % 4];
          body += rng() % 2 ? ";\n" : " {\n";
        }
        write(dir + "/file" + std::to_string(f) + ".ts", body);
      }
    }
  fs::create_directories(kList);
  for (int i = 0; i < 10'000; ++i) {
    std::string name = kList + "/entry" + std::to_string(i);
    // `i % 3` is non-zero for two of every three entries, giving `.txt`. Entries 0, 3, 6 and so on
    // get `.Md`, which is 3,334 of the 10,000.
    name.append(i % 3 ? ".txt" : ".Md");
    write(name, "x");
  }
  std::string mib;
  while (mib.size() < 1'048'576) mib += "a line of plain text in a one mebibyte file.\n";
  // The loop overshoots by part of a line, and resize trims it so the file is exactly 1,048,576
  // bytes.
  mib.resize(1'048'576);
  write(kMiB, mib);
  write(kRoot + "/.complete", "");
}

// Output is thrown away, so terminal or pipe costs stay out of the figure. LC_ALL gives every
// program the same locale. Only a failure to start the program at all stops the benchmark; its
// exit status is not checked.
void run_program(benchmark::State& state, std::vector<std::string> argv) {
  ensure_fixtures();
  process::Options o;
  o.argv = std::move(argv);
  o.stdout_mode = process::Sink::Null;
  o.env_set = {{"LC_ALL", "C.UTF-8"}};
  for (auto _ : state) {
    auto r = process::run(o);
    if (!r) {
      state.SkipWithError("program not found");
      return;
    }
  }
}

void BM_GrepWorkspace(benchmark::State& state) {
  ensure_fixtures();
  std::size_t hits = 0;
  for (auto _ : state) {
    // The 100,000,000 limit sits far above what the tree holds, so the search runs through every
    // file as grep does.
    auto r = workspace::grep_workspace_blocking(kTree, kNeedle, 100'000'000);
    hits = r->size();
    benchmark::DoNotOptimize(hits);
  }
  // The hits from the last iteration are reported, so the match count can be set beside what grep
  // and rg print.
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_GrepWorkspace)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// `-r` recurses, `-I` skips binary files, `-i` ignores case and `-F` takes the needle as a fixed
// string.
void BM_GnuGrep(benchmark::State& state) { run_program(state, {"grep", "-rIiF", kNeedle, kTree}); }
BENCHMARK(BM_GnuGrep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// When rg is not installed, process::run fails and run_program marks this benchmark as "program
// not found".
void BM_Ripgrep(benchmark::State& state) { run_program(state, {"rg", "-iF", kNeedle, kTree}); }
BENCHMARK(BM_Ripgrep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_ListDirectory(benchmark::State& state) {
  ensure_fixtures();
  for (auto _ : state) {
    auto r = workspace::list_directory_blocking(kList);
    benchmark::DoNotOptimize(r->size());
  }
}
BENCHMARK(BM_ListDirectory)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The raw calls a listing cannot do without: read the folder, lstat every entry.
void BM_RawReaddirLstat(benchmark::State& state) {
  ensure_fixtures();
  for (auto _ : state) {
    DIR* d = ::opendir(kList.c_str());
    std::size_t n = 0;
    // readdir also returns `.` and `..`, so n counts those as well. fstatat with
    // AT_SYMLINK_NOFOLLOW relative to the directory's fd is lstat without rebuilding each path.
    while (dirent* e = ::readdir(d)) {
      struct stat st;
      n += ::fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }
    ::closedir(d);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_RawReaddirLstat)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReadWorkspaceFile(benchmark::State& state) {
  ensure_fixtures();
  for (auto _ : state) {
    auto r = workspace::read_workspace_file_blocking(kMiB, std::nullopt);
    benchmark::DoNotOptimize(r->size());
  }
}
BENCHMARK(BM_ReadWorkspaceFile)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawOpenRead(benchmark::State& state) {
  ensure_fixtures();
  for (auto _ : state) {
    int fd = ::open(kMiB.c_str(), O_RDONLY | O_CLOEXEC);
    // The buffer is one byte larger than the file, so a single read can return the whole 1,048,576
    // bytes. It is allocated inside the loop because the wrapped read has to allocate too.
    std::string buf(1'048'577, '\0');
    ssize_t n = ::read(fd, buf.data(), buf.size());
    ::close(fd);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_RawOpenRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A login shell reads the user's start-up files, which may start programs of their own
// and swamp the figure; both sides run with an empty home so only the runner differs.
void quiet_home() {
  fs::create_directories(kRoot + "/home");
  ::setenv("HOME", (kRoot + "/home").c_str(), 1);
}

void BM_RunShellCommandTrue(benchmark::State& state) {
  // Both shell benchmarks point HOME at the same empty folder before timing starts.
  quiet_home();
  for (auto _ : state) {
    // The working directory "/" matches the `cwd` given to bash below.
    auto r = workspace::run_shell_command_blocking("/", "true", std::nullopt);
    benchmark::DoNotOptimize(r->exit_code);
  }
}
BENCHMARK(BM_RunShellCommandTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawBashLcTrue(benchmark::State& state) {
  quiet_home();
  process::Options o;
  // `-l` makes bash a login shell, which is why quiet_home empties HOME first.
  o.argv = {"bash", "-lc", "true"};
  o.cwd = std::string(1, '/');
  for (auto _ : state) {
    auto r = process::run(o);
    benchmark::DoNotOptimize(r->status.code);
  }
}
BENCHMARK(BM_RawBashLcTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
