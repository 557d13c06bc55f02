/*
 * Answers every request on the app's scheme. A path under the bridge prefix goes to the bridge
 * handler with the prefix cut off. Any other path is served from the embedded assets, and only to
 * a view that belongs to an app window. register_app_scheme passes the Shell as the handler's user
 * data with no destroy function, so the Shell must outlive every request.
 */
#include "shell/scheme.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/gobject.hpp"
#include "shell/navigation.hpp"
#include "shell/shell.hpp"

namespace frim::shell {

namespace {

void serve_asset(Shell& shell, WebKitURISchemeRequest* request, const std::string& path) {
  // The app's pages are for the app's windows; a window showing an external address gets
  // none of them, by whatever route its page asked (a frame, a redirect, an object).
  ShellWindow* w = ShellWindow::of(webkit_uri_scheme_request_get_web_view(request));
  // A view that ShellWindow::of cannot map to a window is refused too, as well as external
  // windows.
  if (!w || !w->spec().app_window) {
    auto err = adopt<g_error_free>(
        g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "the app's pages are not shown in this window"));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  auto asset = load_asset(shell.context().assets, path);
  if (!asset) {
    auto err = adopt<g_error_free>(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path.c_str()));
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  // The asset's bytes move into a heap string that the GBytes frees when its last reference drops,
  // so the stream can outlive this call.
  auto* holder = new std::string(std::move(asset->bytes));
  auto bytes = adopt<g_bytes_unref>(g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, holder));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())),
                                   asset->mime.c_str());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
  Shell& shell = *static_cast<Shell*>(user_data);
  std::string path = webkit_uri_scheme_request_get_path(request);
#ifdef FRIM_BENCH_HOOKS
  // Benchmark builds print what follows the "/__frim/bench-" prefix ("first-script" or
  // "first-frame") and end the process at once.
  if (path == "/__frim/bench-first-script" || path == "/__frim/bench-first-frame") {
    std::printf("%s\n", path.substr(std::string_view("/__frim/bench-").size()).c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
#endif
  if (path.starts_with(kBridgePath))
    answer_bridge_request(shell, request, std::string_view(path).substr(kBridgePath.size()));
  else
    serve_asset(shell, request, path);
}

}  // namespace

void register_app_scheme(WebKitWebContext* web_context, Shell& shell) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // The scheme is marked secure and CORS-enabled before its handler is registered.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(web_context, kScheme, on_scheme_request, &shell, nullptr);
}

}  // namespace frim::shell
