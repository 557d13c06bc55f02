#include "shell/windows.hpp"

#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
// Xlib defines these as macros; they clash with our own names.
#undef Status
#undef None
#undef Bool

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "shell/gobject.hpp"
#include "shell/memory_watch.hpp"
#include "shell/navigation.hpp"
#include "shell/page_menu.hpp"
#include "shell/page_storage.hpp"
#include "util/app_info.hpp"
#include "util/env.hpp"
#include "util/runtime.hpp"

namespace frim::shell {

namespace {

constexpr const char* kWindowKey = "frim-window";

gboolean paint_background(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 6 / 255.0, 5 / 255.0, 5 / 255.0, 1.0);
  cairo_paint(cr);
  return FALSE;
}

// The most a web process may hold: 4 GiB, or a quarter of the machine's memory where that is
// less. A previewed page runs in the main window's process, and one that allocates without
// end can take it past 8 GiB in 20 s, and the machine with it; past the limit the process ends
// and the window's page is loaded again, as after a crash. The app's own page holds a few
// hundred MiB at most. FRIM_WEB_MEMORY_LIMIT_MB sets a lower limit, for tests.
guint web_memory_limit_mb() {
  guint64 total_mb =
      static_cast<guint64>(::sysconf(_SC_PHYS_PAGES)) * static_cast<guint64>(::sysconf(_SC_PAGESIZE)) / (1024 * 1024);
  guint64 limit = std::min<guint64>(4096, total_mb > 0 ? total_mb / 4 : 4096);
  if (auto asked = env::text("FRIM_WEB_MEMORY_LIMIT_MB")) {
    guint64 mb = g_ascii_strtoull(asked->c_str(), nullptr, 10);
    if (mb >= 256 && mb < limit) limit = mb;
  }
  return static_cast<guint>(limit);
}

// After a reload for a hang, the page that loads is left alone this long: a long history's
// first load may hold it for seconds.
constexpr gint64 kLeaveAloneUs = 10 * G_USEC_PER_SEC;

}  // namespace

WebKitWebContext* app_web_context() {
  static WebKitWebContext* context = [] {
    // The engine acts on the limit only as often as it measures: at its default of 30 s a
    // runaway page gains gigabytes between two looks. It ends the process at 60 % of the limit:
    // what it measures leaves out part of the process's resident memory, and it first tries
    // freeing memory, while the page goes on; so the process stays below the limit. Before
    // that it frees what it can, as usual, at a third and at half of the limit.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    const guint limit_mb = web_memory_limit_mb();
    webkit_memory_pressure_settings_set_memory_limit(memory, limit_mb);
    webkit_memory_pressure_settings_set_kill_threshold(memory, 0.6);
    webkit_memory_pressure_settings_set_poll_interval(memory, 0.5);
    auto* c = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory,
                                              "website-data-manager", page_data_manager(), nullptr));
    webkit_memory_pressure_settings_free(memory);
    watch_web_process_memory(limit_mb);
    return c;
  }();
  return context;
}

ShellWindow* ShellWindow::of(WebKitWebView* view) {
  return view ? static_cast<ShellWindow*>(g_object_get_data(G_OBJECT(view), kWindowKey)) : nullptr;
}

commands::Status ShellWindow::alive() const {
  if (!win_) return std::unexpected(fmt::format("window `{}` is closed", spec_.label));
  return {};
}

commands::Status ShellWindow::close() {
  if (auto a = alive(); !a) return a;
  gtk_window_close(win_);
  return {};
}

void ShellWindow::close_for_quit() {
  quitting_ = true;
  (void)close();
}

commands::Status ShellWindow::minimize() {
  if (auto a = alive(); !a) return a;
  gtk_window_iconify(win_);
  return {};
}

std::expected<bool, std::string> ShellWindow::is_maximized() {
  if (auto a = alive(); !a) return std::unexpected(a.error());
  return gtk_window_is_maximized(win_) != FALSE;
}

commands::Status ShellWindow::set_maximized(bool on) {
  if (auto a = alive(); !a) return a;
  on ? gtk_window_maximize(win_) : gtk_window_unmaximize(win_);
  return {};
}

std::expected<bool, std::string> ShellWindow::is_fullscreen() {
  if (auto a = alive(); !a) return std::unexpected(a.error());
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(win_));
  return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

commands::Status ShellWindow::set_fullscreen(bool on) {
  if (auto a = alive(); !a) return a;
  on ? gtk_window_fullscreen(win_) : gtk_window_unfullscreen(win_);
  return {};
}

std::expected<bool, std::string> ShellWindow::is_focused() {
  if (auto a = alive(); !a) return std::unexpected(a.error());
  return gtk_window_is_active(win_) != FALSE;
}

commands::Status ShellWindow::set_theme(commands::Theme theme) {
  if (auto a = alive(); !a) return a;
  theme_ = theme;
  apply_theme();
  return {};
}

// The variant property tells the desktop which look the window's native parts take;
// removing it lets the window follow the desktop again. Before the window is realized
// there is nothing to set it on: realizing applies it.
void ShellWindow::apply_theme() {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(win_));
  if (!g || !GDK_IS_X11_WINDOW(g)) return;
  const char* variant = theme_ == commands::Theme::Dark ? "dark" : theme_ == commands::Theme::Light ? "light" : nullptr;
  gdk_x11_window_set_theme_variant(g, const_cast<char*>(variant));
}

commands::Status ShellWindow::start_dragging() {
  if (auto a = alive(); !a) return a;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::unexpected(std::string("no pointer device to drag with"));
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(win_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
  return {};
}

bool ShellWindow::present() {
  if (!win_) return false;
  // The X server's time, not "now": window managers that guard the focus refuse a request
  // without a real time stamp, and this one comes from no event of ours.
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(win_));
  guint32 stamp = g && GDK_IS_X11_WINDOW(g) ? gdk_x11_get_server_time(g) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(win_, stamp);
  return true;
}

// The window shown at start is the one the user launched: it takes the keyboard as a launched
// program's window does, so that what is typed at once reaches the page. A window manager that
// guards the focus (openbox) leaves a window unfocused when its user time is 0, which is what a
// window made without asking for the focus carries, and weighs a request by its time stamp: the
// launch's own (the startup-notification id's time), else the X server's time now.
bool ShellWindow::present_at_launch(const std::string& startup_id) {
  if (!win_) return false;
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(win_));
  if (!g || !GDK_IS_X11_WINDOW(g)) {
    gtk_window_present(win_);
    return true;
  }
  GdkDisplay* display = gdk_window_get_display(g);
  // The toolkit took the id's time stamp as it opened the display; naming the id on the
  // window also ends the launcher's busy cursor.
  if (!startup_id.empty()) gtk_window_set_startup_id(win_, startup_id.c_str());
  guint32 stamp = gdk_x11_display_get_user_time(display);
  if (stamp == 0) stamp = gdk_x11_get_server_time(g);
  gdk_x11_window_set_user_time(g, stamp);
  gtk_window_present_with_time(win_, stamp);
  return true;
}

std::string ShellWindow::page_uri(const char* reloaded_after) const {
  if (!spec_.app_window) return spec_.url;
  if (!reloaded_after) return fmt::format("{}/{}", kOrigin, spec_.page);
  return fmt::format("{}/{}?{}={}", kOrigin, spec_.page, kReloadedAfterKey, reloaded_after);
}

// A web process that ends takes the window's page with it and leaves a blank rectangle
// without a single control. The page comes back from where it was loaded; an app page is
// told why, so that it can say so. A page that ends its process again at once is loaded
// again only after a pause, so that a crash on load does not spin.
void ShellWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (!w->view_) return;
  const bool hung = std::exchange(w->ended_as_hung_, false);
  // The next process starts with a clean slate; an answer of this one no longer counts.
  ++w->beat_round_;
  w->beat_sent_us_ = 0;
  w->stalls_.clear();
  if (w->hang_check_) g_source_remove(std::exchange(w->hang_check_, 0));
  if (hung) w->leave_alone_until_us_ = g_get_monotonic_time() + kLeaveAloneUs;
  // The program's own memory watch ends a process with a signal, which the engine takes for a crash.
  const bool too_large = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ||
                         (reason == WEBKIT_WEB_PROCESS_CRASHED && memory_watch_ended_within(3 * G_USEC_PER_SEC));
  const char* why = too_large                                        ? "memory-limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? (hung ? "unresponsive" : "ended")
                                                                     : "crashed";
  std::fprintf(stderr, "Frim: the web process of window `%s` ended (%s); loading its page again\n",
               w->spec_.label.c_str(), why);
  constexpr gint64 kQuietUs = 3 * G_USEC_PER_SEC;
  gint64 now = g_get_monotonic_time();
  guint delay_ms = w->last_recovery_us_ && now - w->last_recovery_us_ < kQuietUs ? 3000 : 0;
  w->last_recovery_us_ = now;
  runtime::post_main([registry = &w->registry_, label = w->spec_.label, uri = w->page_uri(why), delay_ms] {
    auto reload = [registry, label, uri] {
      ShellWindow* again = registry->find(label);
      if (!again || !again->view_) return;
      webkit_web_view_load_uri(again->view_, uri.c_str());
    };
    if (delay_ms == 0) return reload();
    auto* job = new std::function<void()>(std::move(reload));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, delay_ms,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  });
}

namespace {
// The engine calls a web process unresponsive once it has not answered for 3 s (it asks when
// there is input for the page, among other times). A page that stays so a little longer is
// taken as hung: a previewed page's endless loop runs in the window's own process and freezes
// every control for good.
constexpr guint kHungAfterMs = 2000;

struct HangCheck {
  WindowRegistry* registry;
  std::string label;
};

// The engine asks only when it has something for the page, so a page that hangs while nobody
// types is never seen, and one that answers between its stalls is never unresponsive long
// enough. The program's own heartbeat asks all the time and measures how long each answer took.
constexpr guint kBeatEveryMs = 200;
// An answer this late means the page's thread was held; shorter waits are ordinary work.
constexpr gint64 kHeldFromUs = 500 * 1000;
// One stall this long is a hang. A page that is held again and again is one too: held now,
// and for 2 s of the last 5 s with 1 s of it in earlier stalls. A single stall must reach the
// full 4 s, so the slow first load of a long history is not taken for a hang.
constexpr gint64 kOneStallUs = 4 * G_USEC_PER_SEC;
constexpr gint64 kRecentUs = 5 * G_USEC_PER_SEC;
constexpr gint64 kRecentHeldUs = 2 * G_USEC_PER_SEC;
constexpr gint64 kEarlierHeldUs = 1 * G_USEC_PER_SEC;
constexpr gint64 kProgramHeldUs = 1 * G_USEC_PER_SEC;

struct Beat {
  WindowRegistry* registry;
  std::string label;
  unsigned round;
};
}  // namespace

void ShellWindow::end_as_hung(const char* what) {
  if (!view_) return;
  std::fprintf(stderr, "Frim: the web process of window `%s` %s; ending it\n", spec_.label.c_str(), what);
  ended_as_hung_ = true;
  if (hang_check_) g_source_remove(std::exchange(hang_check_, 0));
  webkit_web_view_terminate_web_process(view_);
}

// A hung web process is ended, which loads the window's page again (see above) with a
// notice that names the cause. The preview is not opened again by itself: the page that hung
// would hang it again. A page that answers again before the second look is not ended on what
// was seen before: a later stall starts its own look.
void ShellWindow::on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    if (w->hang_check_) g_source_remove(std::exchange(w->hang_check_, 0));
    return;
  }
  if (w->hang_check_) return;
  w->hang_check_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kHungAfterMs,
      [](gpointer p) -> gboolean {
        auto* check = static_cast<HangCheck*>(p);
        ShellWindow* again = check->registry->find(check->label);
        if (!again) return G_SOURCE_REMOVE;
        again->hang_check_ = 0;
        if (!again->view_ || webkit_web_view_get_is_web_process_responsive(again->view_)) return G_SOURCE_REMOVE;
        if (g_get_monotonic_time() < again->leave_alone_until_us_) return G_SOURCE_REMOVE;
        again->end_as_hung("stopped responding");
        return G_SOURCE_REMOVE;
      },
      new HangCheck{&w->registry_, w->spec_.label}, [](gpointer p) { delete static_cast<HangCheck*>(p); });
}

gboolean ShellWindow::on_heartbeat_tick(gpointer self) {
  static_cast<ShellWindow*>(self)->heartbeat(g_get_monotonic_time());
  return G_SOURCE_CONTINUE;
}

void ShellWindow::on_heartbeat_answer(GObject* view, GAsyncResult* result, gpointer p) {
  std::unique_ptr<Beat> beat(static_cast<Beat*>(p));
  // An error is an answer too: the page navigated, or its process is gone (which has its own
  // handling).
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(v);
  if (error) g_error_free(error);
  ShellWindow* w = beat->registry->find(beat->label);
  if (!w || w->beat_round_ != beat->round || w->beat_sent_us_ == 0) return;
  gint64 now = g_get_monotonic_time();
  if (now - w->beat_sent_us_ >= kHeldFromUs) w->stalls_.emplace_back(w->beat_sent_us_, now);
  w->beat_sent_us_ = 0;
}

void ShellWindow::heartbeat(gint64 now) {
  if (!view_) return;
  // Ticks come every 200 ms: a longer gap means the program itself was held (stopped, or its
  // own loop busy), and the beat out meanwhile timed the program's wait, not the page's.
  if (last_tick_us_ != 0 && now - last_tick_us_ > kProgramHeldUs) {
    stalls_.clear();
    ++beat_round_;
    beat_sent_us_ = 0;
  }
  last_tick_us_ = now;
  while (!stalls_.empty() && stalls_.front().second <= now - kRecentUs) stalls_.pop_front();
  if (beat_sent_us_ == 0) {
    beat_sent_us_ = now;
    webkit_web_view_evaluate_javascript(view_, "0", -1, nullptr, nullptr, nullptr, on_heartbeat_answer,
                                        new Beat{&registry_, spec_.label, beat_round_});
    return;
  }
  const gint64 held_now = now - beat_sent_us_;
  if (held_now < kHeldFromUs || now < leave_alone_until_us_) return;
  gint64 earlier = 0;
  for (auto [from, to] : stalls_) earlier += to - std::max(from, now - kRecentUs);
  if (held_now >= kOneStallUs)
    end_as_hung("stopped responding");
  else if (earlier >= kEarlierHeldUs && earlier + held_now >= kRecentHeldUs)
    end_as_hung("keeps stalling");
}

namespace {
// Long enough for a save of a long history, short enough that a hung page does not keep a
// window the user closed on the screen.
constexpr guint kCloseWaitMs = 5000;

struct CloseJob {
  WindowRegistry* registry;
  std::string label;
  unsigned round;
};
}  // namespace

void ShellWindow::finish_closing(WindowRegistry* registry, const std::string& label, unsigned round, bool keep) {
  ShellWindow* w = registry->find(label);
  // a wait that outlasted its close: the page already answered it, maybe a later one is asked
  if (!w || !w->win_ || w->closing_ != Closing::Asked || w->close_round_ != round) return;
  if (keep && !w->quitting_) {
    w->closing_ = Closing::No;
    return;
  }
  w->closing_ = Closing::Ready;
  gtk_window_close(w->win_);
}

// What the page holds and has not saved yet (an answer streaming, a change within the save
// delay) would be lost with the window: the page is asked to save first, and the window goes
// once it has answered, failed, or the wait is over. A page whose saves fail answers that the
// window should stay (it tells the user why); a hung page does not hold it.
gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (!w->spec_.app_window || !w->view_ || w->closing_ == Closing::Ready) return FALSE;
  if (w->closing_ == Closing::Asked) return TRUE;
  w->closing_ = Closing::Asked;
  const unsigned round = ++w->close_round_;
  webkit_web_view_call_async_javascript_function(
      w->view_,
      "const f = window.__FRIM_INTERNALS__?.__beforeClose; return typeof f === 'function' && (await f()) === true;", -1,
      nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer p) {
        std::unique_ptr<CloseJob> job(static_cast<CloseJob*>(p));
        GError* error = nullptr;
        bool keep = false;
        if (JSCValue* v =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
          keep = jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
          g_object_unref(v);
        }
        if (error) g_error_free(error);
        finish_closing(job->registry, job->label, job->round, keep);
      },
      new CloseJob{&w->registry_, w->spec_.label, round});
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kCloseWaitMs,
      [](gpointer p) -> gboolean {
        auto* job = static_cast<CloseJob*>(p);
        finish_closing(job->registry, job->label, job->round, false);
        return G_SOURCE_REMOVE;
      },
      new CloseJob{&w->registry_, w->spec_.label, round}, [](gpointer p) { delete static_cast<CloseJob*>(p); });
  return TRUE;
}

void ShellWindow::on_realize(GtkWidget* widget, gpointer self) {
#ifdef GDK_WINDOWING_WAYLAND
  // A Wayland compositor matches a window to its desktop entry by this id (X11 reads the class,
  // set at start-up); GTK would give it the executable's name, which names no entry.
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget); gdk_window && GDK_IS_WAYLAND_WINDOW(gdk_window))
    gdk_wayland_window_set_application_id(gdk_window, kAppIdentifier);
#else
  (void)widget;
#endif
  static_cast<ShellWindow*>(self)->apply_theme();
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<ShellWindow*>(self);
  if (w->hang_check_) g_source_remove(std::exchange(w->hang_check_, 0));
  if (w->heartbeat_timer_) g_source_remove(std::exchange(w->heartbeat_timer_, 0));
  w->win_ = nullptr;
  w->view_ = nullptr;
  // Forget after this signal: the window's objects are still being torn down.
  runtime::post_main([registry = &w->registry_, label = w->spec_.label] { registry->forget(label); });
}

void ShellWindow::build(const WebViewSetup& setup) {
  auto content = adopt(webkit_user_content_manager_new());
  if (spec_.app_window && setup.internals_script) {
    auto script = adopt<webkit_user_script_unref>(
        webkit_user_script_new(setup.internals_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  }
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_web_context(), "user-content-manager",
                                       content.get(), "is-controlled-by-automation",
                                       setup.controlled_by_automation ? TRUE : FALSE, nullptr));
  g_object_set_data(G_OBJECT(view_), kWindowKey, this);
  if (spec_.paint_background) {
    GdkRGBA bg{6 / 255.0, 5 / 255.0, 5 / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &bg);
  }
  if (spec_.app_window)
    keep_to_app_origin(view_);
  else
    keep_to_external_pages(view_);
  refuse_new_windows(view_);
  // A browser window is the user's own browsing, with the engine's menu as any browser has.
  if (spec_.app_window) keep_page_menu_to_editing(view_);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // A browser window's page hangs only itself; loading it again would hang it again.
  if (spec_.app_window) {
    g_signal_connect(view_, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), this);
    heartbeat_timer_ = g_timeout_add(kBeatEveryMs, on_heartbeat_tick, this);
  }

  win_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(win_, spec_.title.c_str());
  gtk_window_set_default_size(win_, spec_.width, spec_.height);
  if (spec_.min_width > 0 || spec_.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec_.min_width;
    hints.min_height = spec_.min_height;
    gtk_window_set_geometry_hints(win_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(win_, spec_.decorated ? TRUE : FALSE);
  if (spec_.centered) gtk_window_set_position(win_, GTK_WIN_POS_CENTER);
  gtk_window_set_focus_on_map(win_, spec_.focus_on_create ? TRUE : FALSE);
  if (!spec_.focus_on_create) gtk_window_set_accept_focus(win_, TRUE);
  if (spec_.paint_background) {
    gtk_widget_set_app_paintable(GTK_WIDGET(win_), TRUE);
    g_signal_connect(win_, "draw", G_CALLBACK(paint_background), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));
  g_signal_connect(win_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(win_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(win_, "realize", G_CALLBACK(on_realize), this);
}

ShellWindow* WindowRegistry::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

commands::Status WindowRegistry::open(const commands::WindowSpec& spec, const WebViewSetup& setup) {
  if (windows_.count(spec.label))
    return std::unexpected(fmt::format("a window with label `{}` already exists", spec.label));
  auto& w = *windows_.emplace(spec.label, std::make_unique<ShellWindow>(*this, spec)).first->second;
  w.build(setup);
  webkit_web_view_load_uri(w.view_, w.page_uri().c_str());
  gtk_widget_show_all(GTK_WIDGET(w.win_));
  return {};
}

void WindowRegistry::forget(const std::string& label) {
  windows_.erase(label);
  if (windows_.empty()) std::exit(0);
}

}  // namespace frim::shell
