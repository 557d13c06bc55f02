#include "util/parallel.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "util/runtime.hpp"

namespace frim::parallel {
namespace {

struct Claims {
  explicit Claims(std::size_t n) : count(n) {}
  const std::size_t count;
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::condition_variable cv;
  std::size_t finished = 0;

  // Runs every index this thread can still claim.
  void drain(const std::function<void(std::size_t)>& work) {
    for (;;) {
      std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      work(i);
      std::lock_guard lk(mu);
      if (++finished == count) cv.notify_all();
    }
  }
};

}  // namespace

void for_each_index(std::size_t count, std::size_t helpers, const std::function<void(std::size_t)>& work) {
  if (count == 0) return;
  auto claims = std::make_shared<Claims>(count);
  if (helpers >= count) helpers = count - 1;
  // A helper reads `work` only after it has claimed an index, and every claimed index is
  // finished before this function returns, so the reference never outlives the caller's frame.
  const auto* shared_work = &work;
  for (std::size_t h = 0; h < helpers; ++h)
    runtime::spawn_helper([claims, shared_work] { claims->drain(*shared_work); });
  claims->drain(work);
  std::unique_lock lk(claims->mu);
  claims->cv.wait(lk, [&] { return claims->finished == claims->count; });
}

}  // namespace frim::parallel
