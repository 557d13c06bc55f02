#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "shell/context.hpp"
#include "shell/shell.hpp"
#include "util/env.hpp"
#include "util/process_tree.hpp"
#include "util/runtime.hpp"

namespace {

[[noreturn]] void run() {
  // The context is large; it is built on a thread whose stack is big enough for it.
  std::optional<frim::shell::Context> ctx;
  bool panicked = false;
  int err = frim::runtime::run_with_stack(8u * 1024 * 1024, [&] {
    try {
      ctx = frim::shell::build_context();
    } catch (...) {
      panicked = true;
    }
  });
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(err), err);
    std::exit(101);
  }
  if (panicked || !ctx) {
    std::fprintf(stderr, "the generated application context panicked during its creation\n");
    std::exit(101);
  }

  frim::shell::Shell shell(std::move(*ctx));
  std::string error = shell.run([](frim::shell::Shell& s) {
    // The page paints its own colours; the native parts of "main" start dark.
    if (auto* main = s.window("main")) (void)main->set_theme(frim::commands::Theme::Dark);
  });
  std::fprintf(stderr, "error while running the Frim application: %s\n", error.c_str());
  std::exit(101);
}

}  // namespace

int main() {
  using frim::env::set_default;
  frim::runtime::free_large_blocks_to_the_system();
  // Descendants of a command that leave its process group come back to us when orphaned,
  // so that the command's end can still reach them.
  frim::process::become_subreaper();
  set_default("GDK_BACKEND", "x11");
  set_default("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // Without that renderer the web view never draws through the toolkit's OpenGL, yet the
  // toolkit loads the system's OpenGL driver as it opens the display: about an eighth of the
  // time from start to the page's first frame.
  if (const char* off = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"); off && std::strcmp(off, "0") != 0)
    set_default("GDK_GL", "disable");
  // Read by the script engine of the web process, which starts with this environment. Its
  // last compiler tier keeps its code and the records for it for good: after a session of a
  // few hundred messages that is a fifth or more of what the page's process grew by, and the
  // page's work (short bursts of rendering) is not sped up by it in any way its benchmarks show.
  set_default("JSC_useFTLJIT", "false");
  // The tier below it is the same trade on a smaller scale: the code it compiles and what it
  // keeps for it was about 10 MiB of the process from the first turn on and a third of what it
  // grew by over 500 messages, and no benchmark of the page (streaming, typing, scrolling the
  // lists and the diff, also with the machine loaded) misses a frame more without it.
  set_default("JSC_useDFGJIT", "false");
  // Every collection of the page's script heap is a full one. With young collections, what the
  // page keeps for a while and then drops (a turn's records, a view's elements and what they
  // hold) stays until one of the rare full collections: after a few hundred messages, about
  // 20 MiB of the web process. The page's heap is small, so a full collection costs little more,
  // and no page benchmark shows a speed cost.
  set_default("JSC_useGenerationalGC", "false");
  // A collection is due once the heap has grown past a multiple of what the last one kept, but
  // never below 32 MiB of growth, and on machines of 16 GiB or more the multiple is 4 and
  // collections are spaced out in time besides. The page keeps 5 to 15 MiB, and what it allocates
  // between collections lands in blocks that a few survivors then hold on to: after a few hundred
  // messages the heap had reached about 36 MiB before each collection and the process kept much
  // of it. Twice what was kept, from 8 MiB up, on every machine.
  set_default("JSC_largeHeapSize", "8388608");
  set_default("JSC_aggressiveHeapThresholdInMB", "4294967295");
  std::signal(SIGPIPE, SIG_IGN);
  // Past the file-size limit a write fails with EFBIG instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  run();
}
