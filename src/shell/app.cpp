/*
 * Runs the application's native GTK windows, each hosting a WebKit web view, and serves the app's
 * pages and a JSON bridge through a custom URI scheme. Shell::run initialises GTK, registers the
 * scheme, opens the configured windows and enters the main loop. open_window builds each
 * ShellWindow, injects the internals script carrying this run's token into application windows,
 * and files the window by label in windows_. Requests under "/__frim/" must pass refusal before
 * they reach window operations or the command table, and replies return as {ok, value} or {ok,
 * error}. The destroy signal marks a window closing and posts forget, which ends the process once
 * the last window is gone.
 */
#include "shell/app.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib defines these as macros; they clash with our own names.
#undef Status
#undef None
#undef Bool

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "commands/table.hpp"
#include "util/runtime.hpp"

namespace frim::shell {

namespace {
#include "shell/internals_js.inc"

// Set by the constructor and cleared by the destructor; the GTK and WebKit callbacks below get no
// user data and reach the shell only through this pointer, and several check it for null first.
Shell* g_shell = nullptr;

// Four 32-bit draws, each printed as eight lower-case hex digits, give a 32-character token that
// is made once per Shell.
std::string random_token() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", rd());
  return out;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again; for example, "a@T@b@T@" with "@T@" → "x" gives "axbx".
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

// Accepts the origin itself or a path under it: kOrigin and kOrigin + "/x" pass, while kOrigin +
// "x" does not. A null URI counts as outside.
bool is_app_origin_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(Shell::kOrigin);
  return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/');
}

}  // namespace

// One native window with its web view.
class ShellWindow final : public commands::WindowApi {
 public:
  // win and view are filled in by Shell::open_window after construction and cleared by the destroy
  // handler.
  ShellWindow(Shell& shell, const commands::WindowSpec& spec) : shell_(shell), spec_(spec) {}

  Shell& shell_;
  commands::WindowSpec spec_;
  GtkWindow* win = nullptr;
  WebKitWebView* view = nullptr;
  // Set by the destroy handler; together with a null win, it makes alive() fail, so a call that
  // arrives after teardown gets an error instead of touching freed widgets.
  bool closing = false;

  // Every WindowApi operation starts with this check; the error names the window's label.
  commands::Status alive() const {
    if (!win || closing) return std::unexpected(fmt::format("window `{}` is closed", spec_.label));
    return {};
  }
  // The GDK window exists only once the widget is realized; before that, the state reads as no
  // flags, so is_fullscreen reports false.
  GdkWindowState state() const {
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(win));
    return g ? gdk_window_get_state(g) : GdkWindowState(0);
  }

  // Only asks the window to close; the bookkeeping happens afterwards in the destroy handler and
  // in forget.
  commands::Status close() override {
    if (auto a = alive(); !a) return a;
    gtk_window_close(win);
    return {};
  }
  commands::Status minimize() override {
    if (auto a = alive(); !a) return a;
    gtk_window_iconify(win);
    return {};
  }
  std::expected<bool, std::string> is_maximized() override {
    if (auto a = alive(); !a) return std::unexpected(a.error());
    return gtk_window_is_maximized(win) != FALSE;
  }
  commands::Status set_maximized(bool on) override {
    if (auto a = alive(); !a) return a;
    on ? gtk_window_maximize(win) : gtk_window_unmaximize(win);
    return {};
  }
  std::expected<bool, std::string> is_fullscreen() override {
    if (auto a = alive(); !a) return std::unexpected(a.error());
    return (state() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  commands::Status set_fullscreen(bool on) override {
    if (auto a = alive(); !a) return a;
    on ? gtk_window_fullscreen(win) : gtk_window_unfullscreen(win);
    return {};
  }
  std::expected<bool, std::string> is_focused() override {
    if (auto a = alive(); !a) return std::unexpected(a.error());
    return gtk_window_is_active(win) != FALSE;
  }
  // The theme is stored even when it cannot be applied yet; the realize handler calls apply_theme
  // again, so a theme set early still takes effect.
  commands::Status set_theme(commands::Theme theme) override {
    if (auto a = alive(); !a) return a;
    theme_ = theme;
    apply_theme();
    return {};
  }
  // The variant property tells the desktop which look the window's native parts take;
  // removing it lets the window follow the desktop again.
  void apply_theme() {
    // Only an X11 window carries the variant property, so on another backend or before realization
    // nothing changes and the stored theme waits.
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(win));
    if (!g || !GDK_IS_X11_WINDOW(g)) return;
    const char* variant = theme_ == commands::Theme::Dark ? "dark" : theme_ == commands::Theme::Light ? "light" : nullptr;
    gdk_x11_window_set_theme_variant(g, const_cast<char*>(variant));
  }
  // Starts a window-manager move at the pointer's current root position with the primary button,
  // which lets a page drag an undecorated window. It fails when the default seat has no pointer.
  commands::Status start_dragging() {
    if (auto a = alive(); !a) return a;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected(std::string("no pointer device to drag with"));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(win, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return {};
  }

 private:
  // Defaults to following the desktop, so no variant is set until set_theme is called.
  commands::Theme theme_ = commands::Theme::FollowDesktop;
};

namespace {

// The replace handler turns invalid UTF-8 in strings into U+FFFD instead of throwing. The local
// references are dropped only after the request is finished with the response.
void finish_json(WebKitURISchemeRequest* request, int status, const Json& body) {
  std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Success envelope: the value is null for operations that return nothing. Command failures still
// go out with HTTP 200; only refused paths (403) and unknown paths (404) change the status.
Json ok_body(Json value) {
  Json b = Json::object();
  b["ok"] = true;
  b["value"] = std::move(value);
  return b;
}
Json err_body(std::string error) {
  Json b = Json::object();
  b["ok"] = false;
  b["error"] = std::move(error);
  return b;
}

// Reads to the end in 16 KiB chunks. A zero or negative read stops the loop, so a read error
// yields what arrived so far, and a request without a body yields an empty string.
std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return {};
  std::string out;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  return out;
}

// Recovers the ShellWindow that open_window stored under "frim-window"; views created elsewhere
// give null.
ShellWindow* window_of(WebKitWebView* view) {
  return view ? static_cast<ShellWindow*>(g_object_get_data(G_OBJECT(view), "frim-window")) : nullptr;
}

// The bridge admits only the top frame of an application window showing the app's own
// page: the token lives only in that frame, and the origin must be ours.
std::optional<std::string> refusal(WebKitURISchemeRequest* request, ShellWindow* w, const std::string& token) {
  if (!w || !w->spec_.app_window || !is_app_window_label(w->spec_.label))
    return std::string("this window may not call the application");
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* given = headers ? soup_message_headers_get_one(headers, "X-Frim-Token") : nullptr;
  // The token must be present and match exactly; the internals script is its only carrier.
  if (!given || token != given) return std::string("this frame may not call the application");
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // An absent Origin header passes; only a present, different origin is refused.
  if (origin && std::string_view(origin) != Shell::kOrigin) return std::string("this origin may not call the application");
  // The view's current URI is checked too, so a top frame that has navigated off the app's pages
  // cannot call in, even with the token.
  if (!is_app_origin_uri(webkit_web_view_get_uri(w->view))) return std::string("this page may not call the application");
  return std::nullopt;
}

// toggleMaximize reads the current state and sets its opposite. isMaximized is the only operation
// that returns a value; unknown names fail inside a 200 reply.
void handle_window_op(WebKitURISchemeRequest* request, ShellWindow* w, std::string_view op) {
  commands::Status s;
  Json value = nullptr;
  if (op == "minimize") {
    s = w->minimize();
  } else if (op == "toggleMaximize") {
    auto m = w->is_maximized();
    if (!m) s = std::unexpected(m.error());
    else s = w->set_maximized(!*m);
  } else if (op == "isMaximized") {
    auto m = w->is_maximized();
    if (!m) s = std::unexpected(m.error());
    else value = *m;
  } else if (op == "close") {
    s = w->close();
  } else if (op == "startDragging") {
    s = w->start_dragging();
  } else {
    s = std::unexpected(fmt::format("unknown window operation {}", op));
  }
  finish_json(request, 200, s ? ok_body(value) : err_body(s.error()));
}

// Only a JSON object becomes the payload; anything else leaves it null.
void handle_invoke(WebKitURISchemeRequest* request, ShellWindow* w, std::string name) {
  std::string raw = read_body(request);
  std::shared_ptr<const Json> payload;
  try {
    auto parsed = std::make_shared<Json>(Json::parse(raw));
    if (parsed->is_object()) payload = std::move(parsed);
  } catch (const std::exception&) {
    // Not JSON: the command fails at the first key it reads.
  }
  // The extra reference keeps the request alive until reply runs, which can happen after this
  // function has returned.
  g_object_ref(request);
  // A weak reference becomes null once the view is finalized, so reply can tell whether the window
  // still exists. reply frees this reference and releases the request, so it is built to run once.
  GWeakRef* view_ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(view_ref, w->view);
  auto reply = [request, view_ref](commands::Result r) {
    // A window that closed meanwhile no longer waits for anything: drop the reply.
    if (GObject* view = static_cast<GObject*>(g_weak_ref_get(view_ref))) {
      finish_json(request, 200, r ? ok_body(std::move(*r)) : err_body(std::move(r.error())));
      g_object_unref(view);
    }
    g_weak_ref_clear(view_ref);
    g_free(view_ref);
    g_object_unref(request);
  };
  // An unknown command replies at once through the same lambda, so its references are released on
  // this path too.
  const commands::Row* row = commands::find_row(name);
  if (!row) {
    reply(std::unexpected(commands::not_found_text(name)));
    return;
  }
  commands::invoke_row(*row, *g_shell, std::move(payload), w->spec_.label, std::move(reply));
}

// Handles every request of the app scheme: bridge paths go through refusal and then to invoke or
// window; every other path is served from the bundled assets, or fails as not found.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  constexpr std::string_view bridge = "/__frim/";
#ifdef FRIM_BENCH_HOOKS
  if (path == "/__frim/bench-first-script") {
    std::printf("first-script\n");
    std::fflush(stdout);
    std::_Exit(0);
  }
#endif
  if (path.starts_with(bridge)) {
    ShellWindow* w = window_of(webkit_uri_scheme_request_get_web_view(request));
    if (auto why = refusal(request, w, g_shell->token())) {
      finish_json(request, 403, err_body(*why));
      return;
    }
    // For example, "/__frim/invoke/read%20file" leaves "invoke/read%20file", and the part after
    // the 7-character prefix decodes to "read file".
    std::string rest = path.substr(bridge.size());
    if (rest.starts_with("invoke/")) {
      handle_invoke(request, w, percent_decode(rest.substr(7)));
    } else if (rest.starts_with("window/")) {
      handle_window_op(request, w, rest.substr(7));
    } else {
      finish_json(request, 404, err_body("unknown bridge path"));
    }
    return;
  }
  auto asset = load_asset(path);
  if (!asset) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The asset bytes move into a heap string owned by the GBytes. Its free function deletes the
  // string when the last reference goes, so the data is not copied and lives as long as WebKit
  // reads the stream.
  auto* holder = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(holder->data(), holder->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), asset->mime.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// An application window never leaves the app's own pages: links to elsewhere, dropped
// files and scripted navigations of the top frame are refused. Sub-frames (previews)
// may load what they like but the app's own pages, and get no bridge. The navigation
// decision cannot tell the top frame from a sub-frame, so the top frame is held at the
// start of its load and at its response.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // New-window requests are always refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Navigation actions proceed with the default handling here; the top frame is held at its
  // response and by on_load_changed.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
  // A sub-frame showing our own page would share the app's origin, and with it the top
  // frame's internals.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(rd)) {
    // In a sub-frame, other origins proceed and the app's own origin is refused.
    if (!is_app_origin_uri(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // For the top frame it is the reverse: only the app's own origin proceeds.
  if (is_app_origin_uri(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Stops any load that starts on a URI outside the app's origin. It is connected only for
// application windows.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED && !is_app_origin_uri(webkit_web_view_get_uri(view))) webkit_web_view_stop_loading(view);
}

// Returning null from "create" opens no new view, so window.open and links with a target create
// nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Fills the window with the same near-black (6, 5, 5) given to the web view in open_window, so no
// other colour shows before the page paints. Returning FALSE lets the child draw on top.
gboolean paint_background(GtkWidget* widget, cairo_t* cr, gpointer) {
  (void)widget;
  cairo_set_source_rgba(cr, 6 / 255.0, 5 / 255.0, 5 / 255.0, 1.0);
  cairo_paint(cr);
  return FALSE;
}

}  // namespace

// The token is generated before the script is built, so the "@TOKEN@" placeholders receive it and
// the "@ORIGIN@" placeholders receive kOrigin.
Shell::Shell(Context ctx) : ctx_(std::move(ctx)), token_(random_token()) {
  g_shell = this;
  internals_script_ = replace_all(replace_all(kInternalsJs, "@TOKEN@", token_), "@ORIGIN@", kOrigin);
#ifdef FRIM_BENCH_HOOKS
  // Benchmark builds only: report the moment the page's first script runs.
  internals_script_ += fmt::format("\nfetch(\"{}/__frim/bench-first-script\", {{ method: \"POST\" }});\n", kOrigin);
#endif
  // Automation is on when FRIM_AUTOMATION is set, non-empty and not "0": "1" enables it, while ""
  // or "0" does not.
  const char* a = std::getenv("FRIM_AUTOMATION");
  automation_ = a && *a && std::string_view(a) != "0";
}

Shell::~Shell() { g_shell = nullptr; }

// Returns a non-owning pointer; windows_ holds ownership.
ShellWindow* Shell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

commands::WindowApi* Shell::window(const std::string& label) { return find(label); }

std::filesystem::path Shell::config_dir() const {
  return std::filesystem::path(g_get_user_config_dir()) / ctx_.info.identifier;
}

// Erasing the entry destroys the ShellWindow. When none remain, the process exits with status 0
// from inside the main loop, so run never returns on this path.
void Shell::forget(const std::string& label) {
  windows_.erase(label);
  if (windows_.empty()) std::exit(0);
}

// The payload is serialised here and moved into the posted task, so the main-loop work does not
// depend on the caller's Json.
void Shell::emit(const std::string& event, const Json& payload) {
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  runtime::post_main([this, event, text = std::move(text)] {
    for (auto& [label, w] : windows_) {
      if (!w->spec_.app_window || !w->view || w->closing) continue;
      // The event name and the payload's JSON text go in as named string arguments; turning the
      // text back into JSON is left to the page. A page without __FRIM_INTERNALS__ ignores the
      // call.
      GVariantDict dict;
      g_variant_dict_init(&dict, nullptr);
      g_variant_dict_insert(&dict, "event", "s", event.c_str());
      g_variant_dict_insert(&dict, "payload", "s", text.c_str());
      webkit_web_view_call_async_javascript_function(
          w->view, "window.__FRIM_INTERNALS__ && window.__FRIM_INTERNALS__.__dispatch(event, payload);", -1,
          g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
}

commands::Status Shell::open_window(const commands::WindowSpec& spec) {
  // Labels must be unique, because windows_, the destroy handler and the realize handler all look
  // windows up by label.
  if (windows_.count(spec.label)) return std::unexpected(fmt::format("a window with label `{}` already exists", spec.label));
  auto owned = std::make_unique<ShellWindow>(*this, spec);
  ShellWindow* w = owned.get();

  WebKitWebContext* web_context = webkit_web_context_get_default();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The script and its token go only into the top frame of application windows, at document start,
  // so sub-frames and other windows never see the token.
  if (spec.app_window) {
    WebKitUserScript* script = webkit_user_script_new(internals_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  // Only "main" is marked as controlled by automation; it is also the view that the automation
  // session's create-web-view returns.
  bool controlled = automation_ && spec.label == "main";
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", ucm,
                                         "is-controlled-by-automation", controlled ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  // Lets window_of find this ShellWindow from the view of a scheme request.
  g_object_set_data(G_OBJECT(w->view), "frim-window", w);
  if (spec.paint_background) {
    GdkRGBA bg{6 / 255.0, 5 / 255.0, 5 / 255.0, 1.0};
    webkit_web_view_set_background_color(w->view, &bg);
  }
  if (spec.app_window) {
    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), nullptr);

  w->win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->win, spec.title.c_str());
  gtk_window_set_default_size(w->win, spec.width, spec.height);
  // The minimum-size hint is set only when either minimum is positive; the other dimension is then
  // passed as given.
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(w->win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(w->win, spec.decorated ? TRUE : FALSE);
  if (spec.centered) gtk_window_set_position(w->win, GTK_WIN_POS_CENTER);
  gtk_window_set_focus_on_map(w->win, spec.focus_on_create ? TRUE : FALSE);
  if (!spec.focus_on_create) gtk_window_set_accept_focus(w->win, TRUE);
  if (spec.paint_background) {
    gtk_widget_set_app_paintable(GTK_WIDGET(w->win), TRUE);
    g_signal_connect(w->win, "draw", G_CALLBACK(paint_background), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(w->win), GTK_WIDGET(w->view));
  // The GTK window owns this copy of the label and frees it with the window. The capture-less
  // destroy and realize handlers use it to find the ShellWindow.
  g_object_set_data_full(G_OBJECT(w->win), "frim-label", g_strdup(spec.label.c_str()), g_free);
  // Marks the ShellWindow closing and clears its pointers while the widgets are going away, so
  // later calls fail in alive().
  g_signal_connect(w->win, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "frim-label"));
                     if (!g_shell || !label) return;
                     if (ShellWindow* sw = g_shell->find(label)) {
                       sw->closing = true;
                       sw->win = nullptr;
                       sw->view = nullptr;
                     }
                     std::string l(label);
                     // Forget after this signal: the window's objects are still being torn down.
                     runtime::post_main([l] {
                       if (g_shell) g_shell->forget(l);
                     });
                   }),
                   nullptr);
  // The GDK window exists from realize on, so this is where a theme stored earlier is applied.
  g_signal_connect(w->win, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "frim-label"));
                     if (ShellWindow* sw = g_shell && label ? g_shell->find(label) : nullptr) sw->apply_theme();
                   }),
                   nullptr);
  // The window is stored before the load and the show, so the realize handler that runs inside
  // gtk_widget_show_all can find it by label.
  windows_.emplace(spec.label, std::move(owned));

  // Application windows load their page through the app scheme; other windows load spec.url as it
  // is given.
  if (spec.app_window)
    webkit_web_view_load_uri(w->view, fmt::format("{}/{}", kOrigin, spec.page).c_str());
  else
    webkit_web_view_load_uri(w->view, spec.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(w->win));
  return {};
}

// Returns an error text when the display cannot be opened or a window fails to open. Otherwise it
// returns only if gtk_main stops, since forget and the automation session end the process with
// exit.
std::string Shell::run(const std::function<void(Shell&)>& setup) {
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display (is DISPLAY set?)";

  // The pixbuf reads ctx_.icon_rgba in place, at 4 bytes per pixel and kIconSize * 4 bytes per
  // row, without a destroy function, so those bytes must stay valid while the icon is in use.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(ctx_.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                             kIconSize * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);

  WebKitWebContext* web_context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // The scheme is registered as secure and CORS-enabled, and its handler is installed before any
  // window opens, so the first page load is already served and pages can fetch the bridge paths.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(web_context, kScheme, on_scheme_request, nullptr, nullptr);

  if (automation_) {
    // The automation session receives the app's name and semver, is handed the main view when it
    // asks for one, and exits the process when it closes.
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, g_shell->context().info.name.c_str());
                       auto v = g_shell->context().info.semver;
                       webkit_application_info_set_version(info, v[0], v[1], v[2]);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                          ShellWindow* m = g_shell->find("main");
                                          return m ? m->view : nullptr;
                                        }),
                                        nullptr);
                       g_signal_connect(session, "will-close", G_CALLBACK(+[](WebKitAutomationSession*, gpointer) {
                                          std::exit(0);
                                        }),
                                        nullptr);
                     }),
                     nullptr);
  }

  // Windows open in the order of ctx_.windows; the first failure returns its error and leaves the
  // earlier windows open.
  for (const auto& spec : ctx_.windows)
    if (auto s = open_window(spec); !s) return s.error();
  // A page's window.close on the main view closes the native window through close(), which then
  // goes through destroy and forget.
  if (ShellWindow* m = find("main")) {
    g_signal_connect(m->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                       if (ShellWindow* mw = g_shell->find("main")) (void)mw->close();
                     }),
                     nullptr);
  }
  // setup runs after every configured window has opened, and before the main loop starts.
  setup(*this);
  gtk_main();
  return "the event loop stopped";
}

}  // namespace frim::shell
