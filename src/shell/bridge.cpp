#include "shell/bridge.hpp"

#include <fmt/format.h>

#include <cstring>
#include <memory>
#include <optional>
#include <random>

#include "commands/table.hpp"
#include "shell/assets.hpp"
#include "shell/gobject.hpp"
#include "shell/navigation.hpp"
#include "shell/page_storage.hpp"
#include "shell/shell.hpp"
#include "util/json_write.hpp"

namespace frim::shell {

namespace {
#include "shell/internals_js.inc"

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
  return s;
}

void finish_json(WebKitURISchemeRequest* request, int status, const Json& body) {
  // The bytes are the serialised text itself, not a copy: a reply holding a large file's
  // text would otherwise be held twice more.
  auto* text = new std::string(json_text(body));
  const auto size = static_cast<gint64>(text->size());
  auto bytes = adopt<g_bytes_unref>(g_bytes_new_with_free_func(
      text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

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

std::string read_body(WebKitURISchemeRequest* request) {
  auto in = adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!in) return {};
  std::string out;
  // Sized once where the length is known: a large sessions save would otherwise grow the
  // string by doubling, holding two buffers at the peak.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  goffset length = headers ? soup_message_headers_get_content_length(headers) : 0;
  if (length > 0) out.reserve(static_cast<std::size_t>(length));
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(in.get(), buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// The bridge admits only the top frame of an application window showing the app's own
// page: the token lives only in that frame, and the origin must be ours.
std::optional<std::string> refusal(WebKitURISchemeRequest* request, ShellWindow* w, const std::string& token) {
  if (!w || !w->spec().app_window || !is_app_window_label(w->label()))
    return std::string("this window may not call the application");
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* given = headers ? soup_message_headers_get_one(headers, "X-Frim-Token") : nullptr;
  if (!given || token != given) return std::string("this frame may not call the application");
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin && std::string_view(origin) != kOrigin) return std::string("this origin may not call the application");
  if (!is_app_origin_uri(webkit_web_view_get_uri(w->view())))
    return std::string("this page may not call the application");
  return std::nullopt;
}

// The page's name for a call, when it gave a well-formed one: its load, a dash, and its number.
std::string call_id(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* id = headers ? soup_message_headers_get_one(headers, "X-Frim-Call") : nullptr;
  if (!id || !*id || std::strlen(id) > 48) return {};
  for (const char* c = id; *c; ++c)
    if (!((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || *c == '-')) return {};
  return id;
}

// The answer itself travels with the request, and a request that died on the way (its
// network process ended) drops it without a word; this notice takes the route events take,
// so the page can tell a call whose answer was lost from one still running.
void tell_answered(WebKitWebView* view, const std::string& id) {
  if (id.empty()) return;
  std::string script = fmt::format("window.__FRIM_INTERNALS__ && window.__FRIM_INTERNALS__.__answered(\"{}\");", id);
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The window's own operations, as the page's internals object offers them; the
// application's permission set says which windows have them.
void answer_window_op(Shell& shell, WebKitURISchemeRequest* request, ShellWindow& w, std::string_view op) {
  if (!shell.context().capability.allows(w.label())) {
    finish_json(request, 403, err_body("this window may not call the application"));
    return;
  }
  commands::Status s;
  Json value = nullptr;
  if (op == "minimize") {
    s = w.minimize();
  } else if (op == "toggleMaximize") {
    auto m = w.is_maximized();
    if (m)
      s = w.set_maximized(!*m);
    else
      s = std::unexpected(m.error());
  } else if (op == "isMaximized") {
    auto m = w.is_maximized();
    if (m)
      value = *m;
    else
      s = std::unexpected(m.error());
  } else if (op == "close") {
    s = w.close();
  } else if (op == "startDragging") {
    s = w.start_dragging();
  } else if (op == "checkStorage") {
    s = page_storage_has_room();
  } else {
    s = std::unexpected(fmt::format("unknown window operation {}", op));
  }
  finish_json(request, 200, s ? ok_body(value) : err_body(s.error()));
  if (WebKitWebView* view = w.view()) tell_answered(view, call_id(request));
}

// A call on its way. The request is answered once; a window that closed meanwhile no
// longer waits for anything, so its reply is dropped.
class PendingCall {
 public:
  PendingCall(WebKitURISchemeRequest* request, WebKitWebView* view)
      : request_(retain(request)), call_id_(call_id(request)) {
    g_weak_ref_init(&view_, view);
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() { g_weak_ref_clear(&view_); }

  void answer(commands::Result r) {
    if (auto view = adopt(static_cast<GObject*>(g_weak_ref_get(&view_)))) {
      finish_json(request_.get(), 200, r ? ok_body(std::move(*r)) : err_body(std::move(r.error())));
      tell_answered(WEBKIT_WEB_VIEW(view.get()), call_id_);
    }
    // Let the request go now, on the main thread, rather than whenever the last copy
    // of the reply is dropped.
    request_.reset();
  }

 private:
  GOwned<WebKitURISchemeRequest> request_;
  std::string call_id_;
  GWeakRef view_;
};

void answer_invoke(Shell& shell, WebKitURISchemeRequest* request, ShellWindow& w, const std::string& name) {
  std::string raw = read_body(request);
  auto pending = std::make_shared<PendingCall>(request, w.view());
  auto reply = [pending](commands::Result r) { pending->answer(std::move(r)); };
  const commands::Row* row = commands::find_row(name);
  if (!row) {
    reply(std::unexpected(commands::not_found_text(name)));
    return;
  }
  commands::invoke_row_text(*row, shell, std::move(raw), w.label(), std::move(reply));
}

}  // namespace

std::string new_bridge_token() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) out += fmt::format("{:08x}", rd());
  return out;
}

std::string internals_script(const std::string& token) {
  return replace_all(replace_all(kInternalsJs, "@TOKEN@", token), "@ORIGIN@", kOrigin);
}

void answer_bridge_request(Shell& shell, WebKitURISchemeRequest* request, std::string_view rest) {
  ShellWindow* w = ShellWindow::of(webkit_uri_scheme_request_get_web_view(request));
  if (auto why = refusal(request, w, shell.token())) {
    finish_json(request, 403, err_body(*why));
    return;
  }
  if (rest.starts_with("invoke/"))
    answer_invoke(shell, request, *w, percent_decode(rest.substr(7)));
  else if (rest.starts_with("window/"))
    answer_window_op(shell, request, *w, rest.substr(7));
  else
    finish_json(request, 404, err_body("unknown bridge path"));
}

}  // namespace frim::shell
