#include "util/runtime.hpp"

#include <glib.h>
#include <malloc.h>
#include <pthread.h>

#include <deque>
#include <memory>
#include <mutex>

namespace frim::runtime {
namespace {

// One FIFO drained by one idle callback keeps stream events and the reply that follows
// them in the order they were posted.
struct MainQueue {
  std::mutex mu;
  std::deque<Job> jobs;
  bool scheduled = false;
};

MainQueue& main_queue() {
  static auto* q = new MainQueue;
  return *q;
}

gboolean drain(gpointer) {
  auto& q = main_queue();
  for (;;) {
    Job job;
    {
      std::lock_guard lock(q.mu);
      if (q.jobs.empty()) {
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      job = std::move(q.jobs.front());
      q.jobs.pop_front();
    }
    job();
  }
}

void run_job(gpointer data, gpointer) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  (*job)();
}

// A new thread starts whenever no idle one is there, up to `max_threads` (-1: no bound);
// past that, jobs wait in the pool's queue for the next free thread.
GThreadPool* make_pool(int max_threads) { return g_thread_pool_new(run_job, nullptr, max_threads, FALSE, nullptr); }

// Shell commands and streams hold a worker for minutes, so the pool is large; but a
// flood of calls must queue, not start a thread each until the process runs out.
constexpr int kBlockingThreads = 512;

}  // namespace

void post_main(Job job) {
  auto& q = main_queue();
  bool schedule = false;
  {
    std::lock_guard lock(q.mu);
    q.jobs.push_back(std::move(job));
    if (!q.scheduled) q.scheduled = schedule = true;
  }
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

void spawn_blocking(Job job) {
  static GThreadPool* pool = make_pool(kBlockingThreads);
  g_thread_pool_push(pool, new Job(std::move(job)), nullptr);
}

void spawn_task(Job job) {
  static GThreadPool* pool = make_pool(-1);
  g_thread_pool_push(pool, new Job(std::move(job)), nullptr);
}

void spawn_helper(Job job) {
  static GThreadPool* pool = make_pool(-1);
  g_thread_pool_push(pool, new Job(std::move(job)), nullptr);
}

int run_with_stack(std::size_t stack_bytes, const Job& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        (*static_cast<const Job*>(arg))();
        return nullptr;
      },
      const_cast<Job*>(&job));
  pthread_attr_destroy(&attr);
  if (err == 0) pthread_join(thread, nullptr);
  return err;
}

void free_large_blocks_to_the_system() { mallopt(M_MMAP_THRESHOLD, 128 * 1024); }

}  // namespace frim::runtime
