#include "shell/shell.hpp"

#include <gdk/gdkx.h>
// Xlib defines these as macros; they clash with our own names.
#undef Status
#undef None
#undef Bool

#include <fmt/format.h>
#include <glib-unix.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include "commands/windows.hpp"
#include "shell/automation.hpp"
#include "shell/bridge.hpp"
#include "shell/events.hpp"
#include "shell/gobject.hpp"
#include "shell/navigation.hpp"
#include "shell/page_storage.hpp"
#include "shell/scheme.hpp"
#include "shell/single_instance.hpp"
#include "util/fsio.hpp"

namespace frim::shell {

namespace {

// What the program keeps (the sessions, the pages' stored settings and provider keys, its
// caches) is for its user alone. Its folders are 0700, also when an older version made
// them wider.
void keep_folder_private(const std::filesystem::path& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0) ::chmod(dir.c_str(), st.st_mode & 0700);
    return;
  }
  (void)fsio::make_dirs(dir.native(), 0700);
}

// Deleting the automation session closes the main view; the window goes with it.
void on_main_view_close(WebKitWebView*, gpointer window) { (void)static_cast<ShellWindow*>(window)->close(); }

// A quit asked of the program from outside (a log-out, `kill`, Ctrl+C in its terminal) closes
// its windows as the user would, so each page first saves what it holds (a page whose saves
// fail cannot keep its window then); the program ends with its last window.
gboolean on_quit_signal(gpointer windows) {
  static_cast<WindowRegistry*>(windows)->each([](ShellWindow& w) { w.close_for_quit(); });
  return G_SOURCE_CONTINUE;
}
}  // namespace

Shell::Shell(Context ctx)
    : ctx_(std::move(ctx)),
      token_(new_bridge_token()),
      internals_script_(internals_script(token_)),
      automation_(automation_requested()) {
#ifdef FRIM_BENCH_HOOKS
  // Benchmark builds only: report the moment the page's first script runs or, with
  // FRIM_BENCH_FIRST_FRAME set, its first paint of content (text or an image).
  if (g_getenv("FRIM_BENCH_FIRST_FRAME"))
    internals_script_ += fmt::format(
        "\nnew PerformanceObserver((list, observer) => {{ if "
        "(list.getEntriesByName(\"first-contentful-paint\").length) "
        "{{ observer.disconnect(); fetch(\"{}/__frim/bench-first-frame\", {{ method: \"POST\" }}); }} }})"
        ".observe({{ type: \"paint\", buffered: true }});\n",
        kOrigin);
  else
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
  use_own_temporary_folder(config_dir());
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display (is DISPLAY set?)";
  // The windows' class is the identifier the desktop entry names (StartupWMClass), so the dock
  // shows the program's icon and groups its windows. GTK's start-up sets the class from the
  // executable's name, so this comes after it.
  gdk_set_program_class(ctx_.info.identifier.c_str());
  // The toolkit takes the launch's id from DESKTOP_STARTUP_ID as it opens the display, and
  // forgets it once the first window is shown.
  std::string startup_id;
  if (GdkDisplay* display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display))
    if (const char* id = gdk_x11_display_get_startup_notification_id(display)) startup_id = id;
  // A later start is the user asking for the program's window: the main window comes forward
  // (a second main window would be a second program in all but name); a new window only when
  // the main one has been closed.
  auto claimed = claim_single_instance(config_dir(), [this] {
    if (ShellWindow* main = windows_.find("main"); main && main->present()) return;
    (void)open_window(commands::new_app_window_spec());
  });
  if (!claimed) return claimed.error();
  if (*claimed == Instance::HandedOver) std::exit(0);
  take_own_temporary_folder();

  auto icon = adopt(gdk_pixbuf_new_from_data(ctx_.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                             kIconSize * 4, nullptr, nullptr));
  gtk_window_set_default_icon(icon.get());

  WebKitWebContext* web_context = app_web_context();
  register_app_scheme(web_context, *this);
  if (automation_) allow_automation(web_context, *this);

  // WebKit keeps the pages' storage in a folder named after the program in the user's data
  // and cache folders, written by its network process. That process starts with the first
  // window, synchronously; under this mask everything it creates is 0600 and 0700. The
  // program's own mask is the user's again afterwards: commands make files in the user's
  // projects.
  const char* program = g_get_prgname() ? g_get_prgname() : "frim";
  for (const auto& dir : {config_dir(), std::filesystem::path(g_get_user_data_dir()) / program,
                          std::filesystem::path(g_get_user_cache_dir()) / program})
    keep_folder_private(dir);
  mode_t user_mask = ::umask(077);
  for (const auto& spec : ctx_.windows)
    if (auto s = open_window(spec); !s) {
      ::umask(user_mask);
      return s.error();
    }
  ::umask(user_mask);
  if (ShellWindow* main = windows_.find("main")) {
    g_signal_connect(main->view(), "close", G_CALLBACK(on_main_view_close), main);
    main->present_at_launch(startup_id);
  }
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, on_quit_signal, &windows_);
  setup(*this);
  gtk_main();
  return "the event loop stopped";
}

}  // namespace frim::shell
