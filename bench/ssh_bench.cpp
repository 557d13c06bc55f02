// Each against OpenSSH's own client doing the same work with the same key, on a local
// sshd: one remote `true` through run_remote_command (connect, exec, disconnect),
// ssh_read_workspace_file of 1 MiB, and ssh_grep_workspace over a 5,000-file tree.
#include <benchmark/benchmark.h>

#include "../tests/ssh/sshd_fixture.hpp"
#include "ssh/commands.hpp"
#include "ssh/exec.hpp"
#include "util/process.hpp"

namespace {

using namespace frim::testing;

// Built once and shared by every benchmark. It starts the local sshd, sets up a private home,
// writes a 1 MiB file and a tree of 50 x 100 = 5,000 files, then hands both to the test user.
struct Env {
  Sshd sshd;
  fs::path home = make_temp_dir("frim-ssh-bench-home.", fs::perms(0700));
  fs::path work = make_temp_dir("frim-ssh-bench-ws.");
  fs::path file = work / "one-mib.txt";
  fs::path tree = work / "tree";
  Env() {
    // Set before any client runs, so per-user files either client reads or writes under HOME stay
    // in this throwaway directory.
    setenv("HOME", home.c_str(), 1);
    std::string line = "the quick brown fox jumps over the lazy dog 0123456789 abcdefghij\n";
    std::string text;
    while (text.size() + line.size() <= 1'048'576) text += line;
    text.resize(1'048'576, 'x');
    write_file(file, text);
    for (int d = 0; d < 50; ++d) {
      fs::create_directories(tree / ("dir" + std::to_string(d)));
      for (int f = 0; f < 100; ++f) {
        std::string body = "plain line one\nplain line two\n";
        // Indices 0, 97, ..., 4,947 are divisible by 97, which makes 52 files with the needle.
        // That is the hit count the grep benchmark expects.
        if ((d * 100 + f) % 97 == 0) body += "needle in file " + std::to_string(d * 100 + f) + "\n";
        body += "plain line three\n";
        write_file(tree / ("dir" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt"), body);
      }
    }
    // The files then belong to the user that both clients log in as.
    run_program({"chown", "-R", std::string(kTestUser) + ":", work.string()});
  }
  // The same ed25519 key, port and user as in ssh_argv, so both sides authenticate alike.
  frim::ssh::SshTarget target() const {
    frim::ssh::SshTarget t;
    t.host = "127.0.0.1";
    t.port = sshd.port();
    t.user = kTestUser;
    t.auth_type = "key";
    t.key_path = client_keys().ed25519.string();
    return t;
  }
  // "-F /dev/null" skips any config file, and BatchMode forbids prompts. accept-new records the
  // server key in a known-hosts file inside the private home on first contact.
  std::vector<std::string> ssh_argv(const std::string& remote) const {
    return {"ssh",
            "-F",
            "/dev/null",
            "-i",
            client_keys().ed25519.string(),
            "-p",
            std::to_string(sshd.port()),
            "-o",
            "BatchMode=yes",
            "-o",
            "StrictHostKeyChecking=accept-new",
            "-o",
            "UserKnownHostsFile=" + (home / "openssh_known_hosts").string(),
            std::string(kTestUser) + "@127.0.0.1",
            remote};
  }
};

// Without root, every benchmark is skipped. With root, the Env is built on the first call and
// reused.
Env* env(benchmark::State& state) {
  if (!is_root()) {
    state.SkipWithError("needs root to run sshd");
    return nullptr;
  }
  static Env e;
  return &e;
}

void BM_run_remote_command_true(benchmark::State& state) {
  Env* e = env(state);
  if (!e) return;
  auto t = e->target();
  for (auto _ : state) {
    auto r = frim::ssh::run_remote_command(t, "true", std::nullopt, std::nullopt);
    // A failed call or a non-zero exit marks the benchmark as errored but leaves the loop running.
    if (!r || r->exit_code != 0) state.SkipWithError(r ? "exit code not 0" : r.error().c_str());
  }
}
// The work runs in other processes, so real time is measured, over at least one second of
// iterations.
BENCHMARK(BM_run_remote_command_true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

void BM_openssh_client_true(benchmark::State& state) {
  Env* e = env(state);
  if (!e) return;
  frim::process::Options o;
  o.argv = e->ssh_argv("true");
  for (auto _ : state) {
    auto r = frim::process::run(o);
    if (!r || r->status.code.value_or(-1) != 0) state.SkipWithError("ssh failed");
  }
}
BENCHMARK(BM_openssh_client_true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

void BM_ssh_read_workspace_file_1MiB(benchmark::State& state) {
  Env* e = env(state);
  if (!e) return;
  auto t = e->target();
  for (auto _ : state) {
    auto r = frim::ssh::ssh_read_workspace_file(t, std::nullopt, e->file.string());
    if (!r || r->size() != 1'048'576) state.SkipWithError(r ? "wrong size" : r.error().c_str());
  }
}
BENCHMARK(BM_ssh_read_workspace_file_1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// The OpenSSH counterpart of the 1 MiB read has the remote side print the file in base64.
void BM_openssh_base64_1MiB(benchmark::State& state) {
  Env* e = env(state);
  if (!e) return;
  frim::process::Options o;
  o.argv = e->ssh_argv("base64 < " + e->file.string());
  for (auto _ : state) {
    auto r = frim::process::run(o);
    if (!r || r->status.code.value_or(-1) != 0) state.SkipWithError("ssh failed");
  }
}
BENCHMARK(BM_openssh_base64_1MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

void BM_ssh_grep_workspace_5000_files(benchmark::State& state) {
  Env* e = env(state);
  if (!e) return;
  auto t = e->target();
  for (auto _ : state) {
    auto r = frim::ssh::ssh_grep_workspace(t, std::nullopt, e->tree.string(), "needle", std::nullopt);
    // 52 is the number of needle files made in Env.
    if (!r || r->size() != 52) state.SkipWithError(r ? "wrong number of hits" : r.error().c_str());
  }
}
BENCHMARK(BM_ssh_grep_workspace_5000_files)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

void BM_openssh_grep_5000_files(benchmark::State& state) {
  Env* e = env(state);
  if (!e) return;
  frim::process::Options o;
  // Recursive, skipping binary files, with line numbers and a fixed string. grep exits 1 when it
  // finds nothing, so a tree without the needle would fail here.
  o.argv = e->ssh_argv("grep -rInF needle " + e->tree.string());
  for (auto _ : state) {
    auto r = frim::process::run(o);
    if (!r || r->status.code.value_or(-1) != 0) state.SkipWithError("ssh failed");
  }
}
BENCHMARK(BM_openssh_grep_5000_files)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
