#include "shell/shell.hpp"

#include <fmt/format.h>

#include "shell/automation.hpp"
#include "shell/bridge.hpp"
#include "shell/events.hpp"
#include "shell/gobject.hpp"
#include "shell/navigation.hpp"
#include "shell/scheme.hpp"

namespace frim::shell {

namespace {
// Deleting the automation session closes the main view; the window goes with it.
void on_main_view_close(WebKitWebView*, gpointer window) { (void)static_cast<ShellWindow*>(window)->close(); }
}  // namespace

Shell::Shell(Context ctx)
    : ctx_(std::move(ctx)),
      token_(new_bridge_token()),
      internals_script_(internals_script(token_)),
      automation_(automation_requested()) {
#ifdef FRIM_BENCH_HOOKS
  // Benchmark builds only: report the moment the page's first script runs.
  internals_script_ += fmt::format("\nfetch(\"{}/__frim/bench-first-script\", {{ method: \"POST\" }});\n", kOrigin);
#endif
}

commands::WindowApi* Shell::window(const std::string& label) { return windows_.find(label); }

std::filesystem::path Shell::config_dir() const {
  return std::filesystem::path(g_get_user_config_dir()) / ctx_.info.identifier;
}

void Shell::emit(const std::string& event, const Json& payload) { broadcast(windows_, event, payload); }

commands::Status Shell::open_window(const commands::WindowSpec& spec) {
  return windows_.open(spec, {&internals_script_, automation_ && spec.label == "main"});
}

std::string Shell::run(const std::function<void(Shell&)>& setup) {
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display (is DISPLAY set?)";

  auto icon = adopt(gdk_pixbuf_new_from_data(ctx_.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                             kIconSize * 4, nullptr, nullptr));
  gtk_window_set_default_icon(icon.get());

  WebKitWebContext* web_context = webkit_web_context_get_default();
  register_app_scheme(web_context, *this);
  if (automation_) allow_automation(web_context, *this);

  for (const auto& spec : ctx_.windows)
    if (auto s = open_window(spec); !s) return s.error();
  if (ShellWindow* main = windows_.find("main"))
    g_signal_connect(main->view(), "close", G_CALLBACK(on_main_view_close), main);
  setup(*this);
  gtk_main();
  return "the event loop stopped";
}

}  // namespace frim::shell
