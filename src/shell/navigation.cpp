#include "shell/navigation.hpp"

#include <string_view>

namespace frim::shell {

bool is_app_origin_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(kOrigin);
  return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/');
}

bool is_app_scheme_uri(const char* uri) {
  if (!uri) return false;
  g_autofree char* scheme = g_uri_parse_scheme(uri);
  return scheme && g_ascii_strcasecmp(scheme, kScheme) == 0;
}

namespace {

// Links to elsewhere, dropped files and scripted navigations of the top frame are
// refused. Sub-frames (previews) may load what they like but the app's own pages, and
// get no bridge. The navigation decision cannot tell the top frame from a sub-frame, so
// the top frame is held at the start of its load and at its response.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
  // A sub-frame showing our own page would share the app's origin, and with it the top
  // frame's internals.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(rd)) {
    if (!is_app_origin_uri(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (is_app_origin_uri(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED && !is_app_origin_uri(webkit_web_view_get_uri(view)))
    webkit_web_view_stop_loading(view);
}

// Every frame's navigations and responses: a redirect or a script may lead anywhere.
gboolean on_external_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
  const char* uri = nullptr;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
  } else {
    auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    uri = webkit_uri_request_get_uri(
        webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nd)));
  }
  if (!is_app_scheme_uri(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void keep_to_app_origin(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

void keep_to_external_pages(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_external_decide_policy), nullptr);
}

void refuse_new_windows(WebKitWebView* view) { g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr); }

}  // namespace frim::shell
