/*
 * Window commands act on the window that made the call. calling_window resolves call.window
 * through the host and gives an error when the call names no window or the host does not know it.
 * toggle reads a boolean state through one member pointer, writes its opposite through another,
 * and answers the new value. Opening a new window is the only command here that needs no calling
 * window.
 */
#include <fmt/format.h>

#include "commands/bindings.hpp"
#include "commands/reply.hpp"
#include "commands/windows.hpp"
#include "util/try.hpp"

namespace frim::commands::bind {
namespace {

std::expected<WindowApi*, std::string> calling_window(Call& call) {
  if (call.window.empty()) return std::unexpected(std::string("the call has no calling window"));
  WindowApi* w = call.host.window(call.window);
  if (!w) return std::unexpected(fmt::format("window not found: {}", call.window));
  return w;
}

// Flips a window state and answers the new one.
Result toggle(WindowApi& w, std::expected<bool, std::string> (WindowApi::*get)(), Status (WindowApi::*set)(bool)) {
  // For example, is_maximized giving false leads to set_maximized(true), and the reply is true. A
  // failed read stops before anything is set.
  bool now = !FRIM_TRY((w.*get)());
  FRIM_TRY((w.*set)(now));
  return Json(now);
}

}  // namespace

Result window_close(Call& call) {
  WindowApi* w = FRIM_TRY(calling_window(call));
  return reply(w->close());
}

Result window_minimize(Call& call) {
  WindowApi* w = FRIM_TRY(calling_window(call));
  return reply(w->minimize());
}

Result window_toggle_maximize(Call& call) {
  WindowApi* w = FRIM_TRY(calling_window(call));
  return toggle(*w, &WindowApi::is_maximized, &WindowApi::set_maximized);
}

Result window_toggle_fullscreen(Call& call) {
  WindowApi* w = FRIM_TRY(calling_window(call));
  return toggle(*w, &WindowApi::is_fullscreen, &WindowApi::set_fullscreen);
}

Result get_window_state(Call& call) {
  WindowApi* w = FRIM_TRY(calling_window(call));
  Json out = Json::object();
  // The three states are read in order, and the first that fails becomes the result; the fields
  // already set are not sent.
  out["isMaximized"] = FRIM_TRY(w->is_maximized());
  out["isFullscreen"] = FRIM_TRY(w->is_fullscreen());
  out["isFocused"] = FRIM_TRY(w->is_focused());
  return out;
}

Result set_window_theme(Call& call) {
  // The theme is read before the window lookup, so a missing or non-string `theme` is reported
  // even when the window is unknown.
  auto theme = call.args.string("theme");
  WindowApi* w = FRIM_TRY(calling_window(call));
  return reply(w->set_theme(theme_from_text(theme)));
}

Result window_open_new(Call& call) { return reply(call.host.open_window(new_app_window_spec())); }

}  // namespace frim::commands::bind
