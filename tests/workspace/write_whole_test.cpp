// Local writes and edits are all or nothing: after a full disk or a kill at any moment,
// every file holds its old content or its new one. A full disk leaves no temporary file; a
// kill between naming the new file and moving it leaves at most one per file, holding the
// whole new content.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "util/fsio.hpp"
#include "util/process.hpp"
#include "util/unique_fd.hpp"

namespace frim::workspace {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Names in `dir` that a write left behind as its temporary files.
std::vector<std::string> temp_files(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(fsio::kTempPrefix)) out.push_back(name);
  }
  return out;
}

std::string request(int id, const std::string& cmd, const Json& args) {
  return Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
}

// An 8 MB write and an 8 MB edit on a file system with about 4 MiB free: both fail with
// the system's text, and the file is as it was, with nothing beside it. The file system
// is a small tmpfs mounted in a mount namespace of the test's own (which needs root).
TEST(WriteWorkspaceFile, AFullDiskLeavesTheFileAsItWas) {
  TempDir t;
  const std::string mnt = t / "mnt";
  std::filesystem::create_directories(mnt);
  const std::string big(8'000'000, 'n');
  write_file(
      t / "requests",
      request(1, "write_workspace_file", {{"workspaceRoot", mnt + "/ws"}, {"path", "target.txt"}, {"content", big}}) +
          request(2, "edit_workspace_file",
                  {{"workspaceRoot", mnt + "/ws"}, {"path", "target.txt"}, {"oldStr", "old"}, {"newStr", big}}));
  const std::string script = R"(set -e
mount -t tmpfs -o size=16m tmpfs "$1"
mkdir "$1/ws"
printf 'old text\n' > "$1/ws/target.txt"
head -c 12582912 /dev/zero > "$1/filler"
head -n 1 "$3" | "$2" --stdin
tail -n 1 "$3" | "$2" --stdin
echo "== target"
head -c 64 "$1/ws/target.txt"
echo "== left"
ls -A "$1/ws"
)";
  process::Options o;
  o.argv = {"unshare", "-m", "bash", "-c", script, "bash", mnt, FRIM_INVOKE, t / "requests"};
  process::RunOptions ro;
  ro.timeout = std::chrono::seconds(60);
  auto r = process::run(o, ro);
  ASSERT_TRUE(r);
  if (r->status.code != 0 && r->out.empty()) GTEST_SKIP() << "no tmpfs in a mount namespace here: " << r->err;
  std::istringstream out(r->out);
  std::vector<std::string> errors;
  std::string line;
  while (std::getline(out, line) && line != "== target") errors.push_back(Json::parse(line)["error"]);
  EXPECT_EQ(errors, (std::vector<std::string>(2, "No space left on device (os error 28)")));
  std::string target, left;
  std::getline(out, target);
  std::getline(out, line);
  EXPECT_EQ(target, "old text");
  EXPECT_EQ(line, "== left");
  std::getline(out, left);
  EXPECT_EQ(left, "target.txt");
  EXPECT_FALSE(std::getline(out, line)) << "left beside the file: " << line;
}

// Writes and edits of several files at once in one driver, killed twenty times: a random
// instant after an edited file was first seen changing, or (every other round) at a random
// time of the whole work if that comes first. Each file is whole, old or new, and at most
// one temporary file per file is left, holding the whole new content.
TEST(WriteWorkspaceFile, AKillAtAnyMomentLeavesEveryFileOldOrNew) {
  TempDir t;
  const std::string ws = t / "ws";
  // Edits of big files (a small request, a long write) in "e/", writes in "w/"; the first
  // change of an edited file is watched for, since the writes' requests are read and done
  // long before.
  constexpr int kFiles = 3;
  const std::string old_text = "old\n" + std::string(16 << 20, 'o');
  const std::string edited = "new\n" + std::string(16 << 20, 'o');
  const std::string written = std::string(1 << 20, 'n');
  auto edit_path = [](int i) { return "e/f" + std::to_string(i) + ".txt"; };
  auto write_path = [](int i) { return "w/f" + std::to_string(i) + ".txt"; };
  std::string requests;
  for (int i = 0; i < kFiles; ++i) {
    requests +=
        request(2 * i, "write_workspace_file", {{"workspaceRoot", ws}, {"path", write_path(i)}, {"content", written}});
    requests += request(2 * i + 1, "edit_workspace_file",
                        {{"workspaceRoot", ws}, {"path", edit_path(i)}, {"oldStr", "old"}, {"newStr", "new"}});
  }
  auto reset = [&] {
    std::filesystem::remove_all(ws);
    for (int i = 0; i < kFiles; ++i) {
      write_file(ws + "/" + edit_path(i), old_text);
      write_file(ws + "/" + write_path(i), old_text);
    }
  };
  using Micros = std::chrono::microseconds;
  std::mt19937 rng(std::random_device{}());
  // Runs the driver over all requests, to its end or killed; whether it was killed.
  auto run = [&](std::optional<Micros> kill_after) {
    UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.get() < 0 || ::inotify_add_watch(watch.get(), (ws + "/e").c_str(), IN_MODIFY) < 0)
      throw std::runtime_error("no inotify");
    process::Options o;
    o.argv = {FRIM_INVOKE, "--stdin"};
    o.stdin_mode = process::Stdin::Pipe;
    o.stdout_mode = process::Sink::Null;
    o.stderr_mode = process::Sink::Null;
    auto child = process::Child::spawn(o);
    if (!child) throw std::runtime_error("cannot start the driver");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(fsio::write_fd(child->stdin_fd(), requests), 0);
    child->close_stdin();
    if (kill_after) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(started + *kill_after -
                                                                       std::chrono::steady_clock::now());
      if (left.count() > 0) {
        pollfd p{watch.get(), POLLIN, 0};
        timespec ts{static_cast<time_t>(left.count() / 1'000'000'000), static_cast<long>(left.count() % 1'000'000'000)};
        if (::ppoll(&p, 1, &ts, nullptr) == 1)
          std::this_thread::sleep_for(Micros(std::uniform_int_distribution<long>(0, 3000)(rng)));
      }
      ::kill(child->pid(), SIGKILL);
    }
    return child->wait().signal.has_value();
  };
  auto check = [&] {
    for (int i = 0; i < kFiles; ++i) {
      for (const auto& [path, made] : {std::pair{edit_path(i), &edited}, std::pair{write_path(i), &written}}) {
        const std::string now = read_file(ws + "/" + path);
        EXPECT_TRUE(now == old_text || now == *made)
            << path << " holds " << now.size() << " bytes, neither the old content nor the new";
      }
    }
    for (const auto& [dir, made] : {std::pair{ws + "/e", &edited}, std::pair{ws + "/w", &written}}) {
      const auto left = temp_files(dir);
      EXPECT_LE(left.size(), static_cast<std::size_t>(kFiles)) << dir;
      for (const auto& name : left)
        EXPECT_TRUE(read_file(dir + "/" + name) == *made) << dir << "/" << name << " holds a part of the new content";
    }
  };

  reset();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_FALSE(run(std::nullopt));
  const auto whole = std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - started);
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(read_file(ws + "/" + edit_path(i)), edited);
    ASSERT_EQ(read_file(ws + "/" + write_path(i)), written);
  }

  int cut = 0;
  for (int round = 0; round < 20; ++round) {
    reset();
    // Every other round waits for the first change, however late it comes.
    const Micros at = round % 2 ? Micros(std::uniform_int_distribution<long>(0, whole.count())(rng)) : 2 * whole;
    SCOPED_TRACE(::testing::Message() << "killed at the latest after " << at.count() << " us of " << whole.count());
    cut += run(at);
    check();
  }
  // A run that always ended before its kill would prove nothing.
  EXPECT_GT(cut, 0);
}

// Writes and edits of the same file at the same time all succeed, and the last one wins
// whole: the file is one of the contents written, never a mix, and nothing is left beside
// it. (An edit may be based on content another one is about to replace.)
TEST(WriteWorkspaceFile, WritesOfOneFileAtOnceLeaveOneWholeContent) {
  TempDir t;
  const std::string ws = t / "ws";
  write_file(ws + "/old.txt", "old");
  std::filesystem::create_directories(ws + "/new");
  const std::string plain(1 << 20, 'o');
  write_file(ws + "/edited.txt", plain);
  constexpr int kWrites = 16, kEdits = 32;
  auto content = [](int i) { return std::string((256 << 10) + i * 4099, static_cast<char>('a' + i)); };
  std::vector<Json> requests;
  for (const char* path : {"old.txt", "new/made.txt"})
    for (int i = 0; i < kWrites; ++i)
      requests.push_back({{"id", requests.size()},
                          {"cmd", "write_workspace_file"},
                          {"args", {{"workspaceRoot", ws}, {"path", path}, {"content", content(i)}}}});
  for (int i = 0; i < kEdits; ++i)
    requests.push_back({{"id", requests.size()},
                        {"cmd", "edit_workspace_file"},
                        {"args", {{"workspaceRoot", ws}, {"path", "edited.txt"}, {"oldStr", "o"}, {"newStr", "x"}}}});
  auto replies = testing::invoke_many(requests);
  ASSERT_EQ(replies.size(), requests.size());
  for (const auto& r : replies) EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  for (const char* path : {"old.txt", "new/made.txt"}) {
    const std::string now = read_file(ws + "/" + path);
    ASSERT_FALSE(now.empty()) << path;
    const int i = now[0] - 'a';
    EXPECT_TRUE(i >= 0 && i < kWrites && now == content(i)) << path << ": " << now.size() << " bytes, a mix";
  }
  // Each edit turned the first "o" it saw into an "x".
  const std::string edited = read_file(ws + "/edited.txt");
  const std::size_t xs = edited.find('o');
  EXPECT_TRUE(xs >= 1 && xs <= kEdits && edited == std::string(xs, 'x') + plain.substr(xs))
      << edited.size() << " bytes, " << xs << " edits seen";
  EXPECT_EQ(temp_files(ws), std::vector<std::string>{});
  EXPECT_EQ(temp_files(ws + "/new"), std::vector<std::string>{});
}

}  // namespace
}  // namespace frim::workspace
