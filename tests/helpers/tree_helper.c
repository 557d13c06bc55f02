// Programs that try to get out of their command's tree, for the tests and the benchmark of
// the reaper. Every process stays in the helper's own image, so a scan finds them all by
// their command line.
//
//   frim-tree-helper clear-subreaper N   drops the subreaper flag it may have been given,
//                                        then starts N processes in sessions of their own,
//                                        orphaned at once
//   frim-tree-helper clone-parent N      starts N processes as siblings of itself
//                                        (clone with CLONE_PARENT), each in a session of
//                                        its own
//   frim-tree-helper storm N             children fork children in new sessions every
//                                        20-40 ms, some leaving their children orphaned
//                                        and themselves unreaped, until N processes were
//                                        made in all (the count is shared: never more)
// Each then waits to be killed.
#define _GNU_SOURCE
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

static void wait_forever(void) {
  for (;;) pause();
}

static void nap_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

// A process in a session of its own whose parent has ended: the orphan a subreaper gets.
static void start_orphan(void) {
  pid_t mid = fork();
  if (mid != 0) return;
  setsid();
  if (fork() == 0) wait_forever();
  _exit(0);
}

static char clone_stack[64 * 1024] __attribute__((aligned(16)));

static int sibling(void* arg) {
  (void)arg;
  setsid();
  wait_forever();
  return 0;
}

static void storm(long limit) {
  atomic_long* made = mmap(NULL, sizeof *made, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (made == MAP_FAILED) return;
  atomic_store(made, 1);
  const pid_t top = getpid();
  unsigned seed = (unsigned)top;
  for (int children = 0;;) {
    if (atomic_fetch_add(made, 1) >= limit) break;
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      children = 0;
      seed = (unsigned)getpid();
      continue;
    }
    if (pid < 0) break;
    // About every other process leaves after its second child: its children are orphans,
    // and it stays a zombie of a parent that never reaps. The first stays: it is the command.
    if (++children == 2 && (seed & 1) && getpid() != top) _exit(0);
    nap_ms(20 + rand_r(&seed) % 21);
  }
  wait_forever();
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: frim-tree-helper clear-subreaper|clone-parent|storm N\n");
    return 2;
  }
  long n = strtol(argv[2], NULL, 10);
  if (strcmp(argv[1], "clear-subreaper") == 0) {
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    for (long i = 0; i < n; ++i) start_orphan();
  } else if (strcmp(argv[1], "clone-parent") == 0) {
    // Without CLONE_VM each sibling has a copy of the stack of its own.
    for (long i = 0; i < n; ++i)
      if (clone(sibling, clone_stack + sizeof clone_stack, CLONE_PARENT | SIGCHLD, NULL) < 0) return 1;
  } else if (strcmp(argv[1], "storm") == 0) {
    if (n > 5000) n = 5000;
    storm(n);
  } else {
    return 2;
  }
  puts("started");
  fflush(stdout);
  wait_forever();
}
