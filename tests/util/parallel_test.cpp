#include "util/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace frim::parallel {
namespace {

// Every index runs once and all of them have finished when the call returns, whether there
// are no helpers, fewer than indexes or more.
TEST(ForEachIndex, EachIndexOnceAndAllDoneOnReturn) {
  for (std::size_t count : {0u, 1u, 3u, 1000u}) {
    for (std::size_t helpers : {0u, 1u, 4u, 64u}) {
      std::vector<std::atomic<int>> seen(count);
      std::set<std::thread::id> threads;
      std::mutex mu;
      for_each_index(count, helpers, [&](std::size_t i) {
        if (i % 97 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        seen[i].fetch_add(1);
        std::lock_guard lk(mu);
        threads.insert(std::this_thread::get_id());
      });
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(seen[i].load(), 1) << count << "/" << helpers << " index " << i;
      }
      if (helpers == 0) {
        EXPECT_LE(threads.size(), 1u);
      }
    }
  }
}

// Helpers that only get a thread after the call returned must not touch the finished call.
TEST(ForEachIndex, LateHelpersFindNothingToDo) {
  for (int round = 0; round < 50; ++round) {
    std::vector<int> out(4, 0);
    for_each_index(4, 16, [&out](std::size_t i) { out[i] = static_cast<int>(i) + 1; });
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 4}));
  }
}

}  // namespace
}  // namespace frim::parallel
