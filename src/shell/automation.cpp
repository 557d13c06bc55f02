#include "shell/automation.hpp"

#include <cstdlib>
#include <string_view>

#include "shell/gobject.hpp"
#include "shell/shell.hpp"

namespace frim::shell {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer user_data) {
  ShellWindow* main = static_cast<Shell*>(user_data)->windows().find("main");
  return main ? main->view() : nullptr;
}

// The driver also ends its session when the page's web process ends. The page is then
// loaded again (see the window registry) and the program stays, as it does for a person;
// any other end of the session ends the program.
void on_will_close(WebKitAutomationSession*, gpointer user_data) {
  g_timeout_add(
      500,
      [](gpointer shell) -> gboolean {
        ShellWindow* main = static_cast<Shell*>(shell)->windows().find("main");
        if (!main || !main->web_process_ended_within(2 * G_USEC_PER_SEC)) std::exit(0);
        return G_SOURCE_REMOVE;
      },
      user_data);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user_data) {
  Shell& shell = *static_cast<Shell*>(user_data);
  const AppInfo& app = shell.context().info;
  auto info = adopt<webkit_application_info_unref>(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), app.name.c_str());
  webkit_application_info_set_version(info.get(), app.semver[0], app.semver[1], app.semver[2]);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &shell);
  g_signal_connect(session, "will-close", G_CALLBACK(on_will_close), &shell);
}

}  // namespace

bool automation_requested() {
  const char* a = std::getenv("FRIM_AUTOMATION");
  return a && *a && std::string_view(a) != "0";
}

void allow_automation(WebKitWebContext* web_context, Shell& shell) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

}  // namespace frim::shell
