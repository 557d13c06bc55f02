// One remote `true` through run_remote_command (connect, exec, disconnect) against
// OpenSSH's own client doing the same with the same key, on a local sshd.
#include <benchmark/benchmark.h>

#include "../tests/ssh/sshd_fixture.hpp"
#include "ssh/exec.hpp"
#include "util/process.hpp"

namespace {

using namespace frim::testing;

// Holds one sshd for the whole run and a fresh home directory made with mode 0700. The constructor
// points HOME at that directory, so anything either client looks up under the home directory
// starts out empty.
struct Env {
  Sshd sshd;
  fs::path home = make_temp_dir("frim-ssh-bench-home.", fs::perms(0700));
  Env() { setenv("HOME", home.c_str(), 1); }
};

Env* env(benchmark::State& state) {
  if (!is_root()) {
    state.SkipWithError("needs root to run sshd");
    return nullptr;
  }
  // This static is built on the first call that passes the root check, so both benchmarks share
  // one sshd. A run without root never starts it.
  static Env e;
  return &e;
}

void BM_run_remote_command_true(benchmark::State& state) {
  Env* e = env(state);
  if (!e) return;
  frim::ssh::SshTarget t;
  t.host = "127.0.0.1";
  t.port = e->sshd.port();
  t.user = kTestUser;
  t.auth_type = "key";
  t.key_path = client_keys().ed25519.string();
  for (auto _ : state) {
    auto r = frim::ssh::run_remote_command(t, "true", std::nullopt, std::nullopt);
    // A failed connection or a non-zero exit marks the benchmark as errored. The message is the
    // library's error text, or "exit code not 0".
    if (!r || r->exit_code != 0) state.SkipWithError(r ? "exit code not 0" : r.error().c_str());
  }
}
BENCHMARK(BM_run_remote_command_true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

void BM_openssh_client_true(benchmark::State& state) {
  Env* e = env(state);
  if (!e) return;
  frim::process::Options o;
  // `-F /dev/null` keeps any user ssh config out of the timing, and BatchMode forbids prompts.
  // `accept-new` stores the sshd's host key on the first connection in a file under the bench
  // home, so later iterations verify against it.
  o.argv = {"ssh", "-F", "/dev/null", "-i", client_keys().ed25519.string(), "-p", std::to_string(e->sshd.port()),
            "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=accept-new", "-o",
            "UserKnownHostsFile=" + (e->home / "openssh_known_hosts").string(), std::string(kTestUser) + "@127.0.0.1",
            "true"};
  // The exit status counts as a failure when it is non-zero or absent; an absent code becomes -1.
  for (auto _ : state) {
    auto r = frim::process::run(o);
    if (!r || r->status.code.value_or(-1) != 0) state.SkipWithError("ssh failed");
  }
}
BENCHMARK(BM_openssh_client_true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
