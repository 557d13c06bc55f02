#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "shell/context.hpp"
#include "shell/shell.hpp"
#include "util/env.hpp"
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
  set_default("GDK_BACKEND", "x11");
  set_default("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  // Without that renderer the web view never draws through the toolkit's OpenGL, yet the
  // toolkit loads the system's OpenGL driver as it opens the display: about an eighth of the
  // time from start to the page's first frame.
  if (const char* off = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"); off && std::strcmp(off, "0") != 0)
    set_default("GDK_GL", "disable");
  // Read by the script engine of every web process, which starts with this environment: the
  // page's, and those of the browser- windows and the preview alike (the processes are started
  // by the toolkit's web library, which gives none an environment of its own).
  // The trade, against the engine's own defaults in one sitting (bench/engine_bench.mjs: fresh
  // programs in turns; the web process's private dirty growth, the whole tree's RSS per turn of a
  // 500-line answer, the page's markup pass of a 20,000-line answer once warm):
  //                          500 messages  20,000-line answer  a turn          markup pass
  //   these settings         +12-13 MiB    +24-25 MiB          0.29-0.31 MB    253 ms (2.8x)
  //   DFG on                 +24-25 MiB    +27-28 MiB          0.44-0.48 MB    130 ms (1.4x)
  //   DFG and young GC       +29-38 MiB    +28-37 MiB          0.42-0.54 MB     90 ms (1.0x)
  //   the engine's defaults  +72-73 MiB    +31-32 MiB          0.67-1.17 MB     90 ms
  // Only the last two bring the page's bulk work to the defaults' speed (the pass is bound by
  // collections more than by the tier: the DFG alone leaves it 1.4x), and they do it for twice
  // the growth and more. The page's own script data is a small part of that growth (about 2 MiB
  // over 500 messages in a heap snapshot of the page in the browser tests' engine), the rest is
  // the engine's: what the optimising tiers keep for their code, and blocks that young
  // collections leave to the rare full ones. The work they speed up is bulk work on very large
  // input, some 160 ms once for a 20,000-line answer, while the growth is paid in every long
  // session: the tiers stay off and every collection is a full one.
  set_default("JSC_useFTLJIT", "false");
  set_default("JSC_useDFGJIT", "false");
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
