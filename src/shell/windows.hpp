#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "commands/host.hpp"

namespace frim::shell {

class WindowRegistry;

// The one web context of the program's windows, with its web processes' memory limit.
WebKitWebContext* app_web_context();

// How a new window's web view is set up beyond its spec.
struct WebViewSetup {
  // Injected into the top frame of application windows only.
  const std::string* internals_script = nullptr;
  // Only settable when the view is created.
  bool controlled_by_automation = false;
};

// One native window with its web view. The GTK objects belong to GTK (a top-level
// window is held by the toolkit until it is destroyed); we only point at them while
// they live.
class ShellWindow final : public commands::WindowApi {
 public:
  ShellWindow(WindowRegistry& registry, commands::WindowSpec spec) : registry_(registry), spec_(std::move(spec)) {}
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  // The window a web view belongs to; null for views that are not ours.
  static ShellWindow* of(WebKitWebView* view);

  const commands::WindowSpec& spec() const { return spec_; }
  const std::string& label() const { return spec_.label; }
  // Null once the window is destroyed.
  WebKitWebView* view() const { return view_; }

  commands::Status close() override;
  // A quit asked from outside: the page still saves first, but cannot keep the window.
  void close_for_quit();
  commands::Status minimize() override;
  std::expected<bool, std::string> is_maximized() override;
  commands::Status set_maximized(bool on) override;
  std::expected<bool, std::string> is_fullscreen() override;
  commands::Status set_fullscreen(bool on) override;
  std::expected<bool, std::string> is_focused() override;
  commands::Status set_theme(commands::Theme theme) override;
  commands::Status start_dragging();
  // Shows the window above the others with the keyboard focus, also when it was minimised.
  // False when it is gone.
  bool present();
  // The same for the window the program starts with, as the launch it answers: `startup_id` is
  // the launch's startup-notification id, empty when there is none.
  bool present_at_launch(const std::string& startup_id);
  // Whether the window's web process ended within the last `us` microseconds.
  bool web_process_ended_within(gint64 us) const {
    return last_recovery_us_ != 0 && g_get_monotonic_time() - last_recovery_us_ < us;
  }

 private:
  friend class WindowRegistry;
  void build(const WebViewSetup& setup);
  commands::Status alive() const;
  void apply_theme();
  // The address the window shows: the app's page, or the external one it was opened on.
  std::string page_uri(const char* reloaded_after = nullptr) const;
  static void on_realize(GtkWidget*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer self);
  static gboolean on_heartbeat_tick(gpointer self);
  static void on_heartbeat_answer(GObject* view, GAsyncResult* result, gpointer beat);
  void heartbeat(gint64 now);
  // Ends the web process as hung; its page is loaded again with a notice saying so.
  void end_as_hung(const char* what);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  // The page has saved what it had to (or took too long): the window closes for real, unless
  // the page answered `keep`. `round` is the close asked; an answer to an earlier one is dropped.
  static void finish_closing(WindowRegistry* registry, const std::string& label, unsigned round, bool keep);

  // An app window asks its page to save before it goes; the close waits for that, bounded.
  enum class Closing { No, Asked, Ready };

  WindowRegistry& registry_;
  Closing closing_ = Closing::No;
  unsigned close_round_ = 0;
  bool quitting_ = false;
  commands::WindowSpec spec_;
  GtkWindow* win_ = nullptr;
  WebKitWebView* view_ = nullptr;
  commands::Theme theme_ = commands::Theme::FollowDesktop;
  gint64 last_recovery_us_ = 0;
  // The pending look at a web process that stopped answering; 0 when none.
  guint hang_check_ = 0;
  // Set when the program ended the web process because it hung, for the reload's notice.
  bool ended_as_hung_ = false;
  // The heartbeat: a script run in the page a few times a second, answered by the page's main
  // thread. `beat_sent_us_` is when the unanswered one went (0: none is out); `beat_round_`
  // changes with every web process, so that a late answer of an ended one is not counted.
  guint heartbeat_timer_ = 0;
  gint64 beat_sent_us_ = 0;
  unsigned beat_round_ = 0;
  gint64 last_tick_us_ = 0;
  // The page's recent stalls (start, end), the last few seconds' worth.
  std::deque<std::pair<gint64, gint64>> stalls_;
  // After a reload for a hang, the page is left alone until then: its first load may be slow.
  gint64 leave_alone_until_us_ = 0;
};

// The open windows by label. The process ends when the last one has gone.
class WindowRegistry {
 public:
  commands::Status open(const commands::WindowSpec& spec, const WebViewSetup& setup);
  ShellWindow* find(const std::string& label);
  template <class F>
  void each(F&& f) {
    for (auto& [label, w] : windows_) f(*w);
  }

 private:
  friend class ShellWindow;
  void forget(const std::string& label);
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
};

}  // namespace frim::shell
