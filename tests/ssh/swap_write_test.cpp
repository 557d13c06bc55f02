// Remote writes into a folder that another program keeps swapping with a link to a folder
// outside the root (renameat2 with RENAME_EXCHANGE, every 0-20 ms). Whatever the timing,
// a write lands inside the root or is refused, and no temporary file stays on either side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

#include "ssh/commands.hpp"
#include "ssh_test_support.hpp"

using namespace frim::testing;
namespace ssh = frim::ssh;
using namespace std::chrono_literals;

namespace {

// Regular files below `dir` (links not followed), and the temporary files among them.
struct Count {
  int files = 0;
  int temporary = 0;
};
Count count_files(const fs::path& dir) {
  Count c;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_symlink() || !e.is_regular_file()) continue;
    ++c.files;
    if (e.path().filename().string().starts_with(".frim_tmp.")) ++c.temporary;
  }
  return c;
}

TEST(SshSwap, AFolderSwappedForALinkCannotMoveAWriteOutOfTheRoot) {
  if (!is_root()) GTEST_SKIP() << "needs root to run sshd";
  TempHome home;
  UserDir ws, outside;
  const passwd& pw = test_account();
  const fs::path sub = ws.path() / "sub", swapped = ws.path() / "swapped";
  fs::create_directory(sub);
  ASSERT_EQ(::chown(sub.c_str(), pw.pw_uid, pw.pw_gid), 0);
  fs::create_directory_symlink(outside.path(), swapped);

  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<int> pause(0, 20);
    // Bounded whatever happens to the writers.
    const auto until = std::chrono::steady_clock::now() + 5min;
    while (!stop && std::chrono::steady_clock::now() < until) {
      if (::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));
    }
  });

  constexpr int kWrites = 240, kWriters = 4;
  const ssh::SshTarget target = key_target(main_sshd().port());
  std::atomic<int> next{0}, written{0}, refused{0};
  std::mutex m;
  std::vector<std::string> other_answers;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&] {
      for (int i; (i = next++) < kWrites;) {
        const std::string path = "sub/f" + std::to_string(i) + ".txt";
        auto r = ssh::ssh_write_workspace_file(target, ws.str(), path, "write " + std::to_string(i) + "\n");
        if (r) {
          ++written;
        } else if (r.error() == "Path '" + path + "' escapes workspace root '" + ws.str() + "'") {
          ++refused;
        } else {
          std::lock_guard<std::mutex> lock(m);
          other_answers.push_back(path + ": " + r.error());
        }
      }
    });
  for (auto& t : writers) t.join();
  stop = true;
  swapper.join();

  // The folder is wherever the last swap left it; what the link leads to is outside.
  const fs::path real = fs::is_symlink(sub) ? swapped : sub;
  const Count inside = count_files(real), out = count_files(outside.path());
  std::cout << kWrites << " writes, " << swaps << " swaps: " << written << " written, " << refused << " refused; "
            << out.files << " files outside the root, temporary files left " << inside.temporary << " inside and "
            << out.temporary << " outside\n";
  EXPECT_TRUE(other_answers.empty()) << other_answers.front();
  EXPECT_EQ(out.files, 0);
  EXPECT_EQ(inside.temporary, 0);
  EXPECT_EQ(out.temporary, 0);
  EXPECT_EQ(inside.files, written.load());
  EXPECT_GT(swaps, 0);
  EXPECT_GT(written, 0);
}

}  // namespace
