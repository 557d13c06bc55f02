#include <fmt/format.h>

#include "commands/bindings.hpp"
#include "commands/reply.hpp"
#include "commands/windows.hpp"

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
  auto current = (w.*get)();
  if (!current) return std::unexpected(current.error());
  bool now = !*current;
  if (auto s = (w.*set)(now); !s) return std::unexpected(s.error());
  return Json(now);
}

}  // namespace

Result window_close(Call& call) {
  auto w = calling_window(call);
  if (!w) return std::unexpected(w.error());
  return reply((*w)->close());
}

Result window_minimize(Call& call) {
  auto w = calling_window(call);
  if (!w) return std::unexpected(w.error());
  return reply((*w)->minimize());
}

Result window_toggle_maximize(Call& call) {
  auto w = calling_window(call);
  if (!w) return std::unexpected(w.error());
  return toggle(**w, &WindowApi::is_maximized, &WindowApi::set_maximized);
}

Result window_toggle_fullscreen(Call& call) {
  auto w = calling_window(call);
  if (!w) return std::unexpected(w.error());
  return toggle(**w, &WindowApi::is_fullscreen, &WindowApi::set_fullscreen);
}

Result get_window_state(Call& call) {
  auto w = calling_window(call);
  if (!w) return std::unexpected(w.error());
  auto maximized = (*w)->is_maximized();
  auto fullscreen = (*w)->is_fullscreen();
  auto focused = (*w)->is_focused();
  if (!maximized) return std::unexpected(maximized.error());
  if (!fullscreen) return std::unexpected(fullscreen.error());
  if (!focused) return std::unexpected(focused.error());
  Json out = Json::object();
  out["isMaximized"] = *maximized;
  out["isFullscreen"] = *fullscreen;
  out["isFocused"] = *focused;
  return out;
}

Result set_window_theme(Call& call) {
  auto theme = call.args.string("theme");
  auto w = calling_window(call);
  if (!w) return std::unexpected(w.error());
  return reply((*w)->set_theme(theme_from_text(theme)));
}

Result window_open_new(Call& call) { return reply(call.host.open_window(new_app_window_spec())); }

}  // namespace frim::commands::bind
