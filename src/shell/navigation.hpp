#pragma once
#include <webkit2/webkit2.h>

namespace frim::shell {

// The app's own pages: the embedded front-end on its scheme.
inline constexpr const char* kScheme = "frimapp";
inline constexpr const char* kOrigin = "frimapp://localhost";
// An app page loaded again after its web process ended carries why in this query key.
inline constexpr const char* kReloadedAfterKey = "reloaded-after";

// True for the app's origin itself and any path below it.
bool is_app_origin_uri(const char* uri);
// True for any address on the app's scheme, whatever its host.
bool is_app_scheme_uri(const char* uri);

// An application window's top frame never leaves the app's own pages.
void keep_to_app_origin(WebKitWebView* view);
// A window for an external address never shows the app's pages, neither in its top frame
// nor in a frame: they would run the app where the external page holds the window.
void keep_to_external_pages(WebKitWebView* view);
// No page opens windows of its own; new windows come only from the commands.
void refuse_new_windows(WebKitWebView* view);

}  // namespace frim::shell
