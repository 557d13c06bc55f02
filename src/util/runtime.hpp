#pragma once
#include <cstddef>
#include <functional>

// The asynchronous runtime the commands run on: a main-thread queue (the GLib default
// main context) and growing worker pools, one for blocking jobs, one for the SSH tasks
// and one for helpers. Long jobs (shell commands, streams) hold a worker for minutes, so
// no pool has a fixed size; the blocking pool grows to at most 512 threads, and jobs
// beyond that wait their turn.
namespace frim::runtime {

using Job = std::function<void()>;

// Runs `job` on the main thread, in the order posted. Safe from any thread.
void post_main(Job job);

// Runs `job` on a blocking worker, or queues it until one is free.
void spawn_blocking(Job job);

// Runs `job` on a task worker (SSH work).
void spawn_task(Job job);

// Runs `job` beside work that may wait for it (feeding a child's input, reading its
// output, reaping it). Its pool has no bound: a helper queued behind the very worker
// that waits for it would never run.
void spawn_helper(Job job);

// Runs `job` on a thread of its own whose stack holds `stack_bytes`, and waits for it.
// 0, or the error number of the failed start.
int run_with_stack(std::size_t stack_bytes, const Job& job);

// Makes a block of 128 KiB or more that the heap has no free room for a mapping of its own,
// handed back to the system when it is freed. Left to itself, glibc raises that size to the
// largest block freed so far (up to 32 MiB), so after one save of a long history its next
// copies come from the heaps and their freed pages stay with the process, more after every
// turn. Call it before the threads start.
void free_large_blocks_to_the_system();

}  // namespace frim::runtime
