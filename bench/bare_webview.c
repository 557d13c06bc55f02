/* The yardstick for the shell benchmarks: a bare WebKitGTK window with one custom
 * scheme and nothing else.
 *   bare_webview first-script   prints "first-script" when the page's first script runs
 *   bare_webview roundtrip N    the page makes N sequential POSTs to the scheme and
 *                               prints "median_ms p99_ms"
 *   bare_webview textarea W     a page of one focused text box W px wide (the composer's
 *                               font), the yardstick of the keystroke benchmark; prints
 *                               "ready" once the box has the keyboard
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* mode;
static int rounds = 1000;

static void respond(WebKitURISchemeRequest* req, const char* mime, const char* body) {
  GInputStream* s = g_memory_input_stream_new_from_data(g_strdup(body), strlen(body), g_free);
  webkit_uri_scheme_request_finish(req, s, strlen(body), mime);
  g_object_unref(s);
}

static void on_request(WebKitURISchemeRequest* req, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(req);
  if (strcmp(path, "/first") == 0) {
    printf("first-script\n");
    fflush(stdout);
    exit(0);
  }
  if (strcmp(path, "/rt") == 0) {
    respond(req, "application/json", "{\"ok\":true,\"value\":null}");
    return;
  }
  if (strcmp(path, "/ready") == 0) {
    printf("ready\n");
    fflush(stdout);
    respond(req, "text/plain", "");
    return;
  }
  if (strcmp(mode, "textarea") == 0) {
    char* box = g_strdup_printf(
        "<!doctype html><html><body style='margin:0'>"
        "<textarea id='t' rows='1' style='position:absolute;left:20px;top:20px;width:%dpx;height:140px;"
        "padding:2px 0;border:none;outline:none;resize:none;font:13px/1.45 sans-serif'></textarea>"
        "<script>const t = document.getElementById('t'); t.focus();"
        "requestAnimationFrame(() => requestAnimationFrame(() => fetch('bare://x/ready')));</script>"
        "</body></html>",
        rounds);
    respond(req, "text/html", box);
    g_free(box);
    return;
  }
  if (g_str_has_prefix(path, "/result/")) {
    printf("%s\n", path + 8);
    fflush(stdout);
    exit(0);
  }
  char* page = g_strdup_printf(
      "<!doctype html><html><body><script>"
      "const mode = '%s', rounds = %d;"
      "if (mode === 'first-script') fetch('bare://x/first');"
      "else (async () => { const t = [];"
      "  for (let g = 0; g < rounds / 25; g++) { const a = performance.now();"
      "    for (let i = 0; i < 25; i++) { const r = await fetch('bare://x/rt', {method: 'POST', body: '{}'}); await "
      "r.text(); }"
      "    t.push((performance.now() - a) / 25); }"
      "  t.sort((x, y) => x - y);"
      "  fetch('bare://x/result/' + t[Math.floor(t.length / 2)].toFixed(3) + '_' + t[Math.floor(t.length * "
      "0.99)].toFixed(3));"
      "})();"
      "</script></body></html>",
      mode, rounds);
  respond(req, "text/html", page);
  g_free(page);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bare_webview first-script | roundtrip N | textarea W\n");
    return 2;
  }
  mode = argv[1];
  if (argc > 2) rounds = atoi(argv[2]);
  gtk_init(NULL, NULL);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(ctx), "bare");
  webkit_web_context_register_uri_scheme(ctx, "bare", on_request, NULL, NULL);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1200, 800);
  GtkWidget* view = webkit_web_view_new_with_context(ctx);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://x/index.html");
  gtk_widget_show_all(win);
  gtk_main();
  return 0;
}
