#pragma once
#include <webkit2/webkit2.h>

namespace frim::shell {

class Shell;

// Serves the app's own scheme: the embedded front-end, and the bridge below its path.
// Registered once, before the first web view loads.
void register_app_scheme(WebKitWebContext* web_context, Shell& shell);

}  // namespace frim::shell
