#pragma once
#include <glib.h>

namespace frim::shell {

// The engine measures its web processes' memory only every so often, and what it measures
// leaves out part of what they hold: a page that allocates gigabytes in one synchronous loop
// is past any limit before the engine's next look. A thread of the program's own reads the
// resident memory of its web processes every 50 ms and ends one that reaches 80 % of
// `limit_mb`; the window's page is then loaded again as after a crash.
void watch_web_process_memory(guint limit_mb);

// Whether the watch ended a web process within the last `us` microseconds.
bool memory_watch_ended_within(gint64 us);

}  // namespace frim::shell
