#pragma once
#include <functional>

// The asynchronous runtime the commands run on: a main-thread queue (the GLib default
// main context) and two growing worker pools, one for blocking jobs and one for the
// SSH tasks. Long jobs (shell commands, streams) hold a worker for minutes, so neither
// pool has a fixed size; the blocking pool grows to at most 512 threads, and jobs beyond
// that wait their turn.
namespace frim::runtime {

using Job = std::function<void()>;

// Runs `job` on the main thread, in the order posted. Safe from any thread.
void post_main(Job job);

// Runs `job` on a blocking worker, or queues it until one is free.
void spawn_blocking(Job job);

// Runs `job` on a task worker (SSH work).
void spawn_task(Job job);

}  // namespace frim::runtime
