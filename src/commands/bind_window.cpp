#include <fmt/format.h>

#include <chrono>

#include "commands/bindings.hpp"

namespace frim::commands {

Theme theme_from_text(std::string_view text) {
  if (text == "light") return Theme::Light;
  if (text == "dark") return Theme::Dark;
  return Theme::FollowDesktop;
}

std::string new_window_label(std::string_view prefix) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return fmt::format("{}{}", prefix, ms < 0 ? 1 : ms);
}

}  // namespace frim::commands

namespace frim::commands::bind {
namespace {

std::expected<WindowApi*, std::string> calling_window(Call& call) {
  if (call.window.empty()) return std::unexpected(std::string("the call has no calling window"));
  WindowApi* w = call.host.window(call.window);
  if (!w) return std::unexpected(fmt::format("window not found: {}", call.window));
  return w;
}

Result done(const Status& s) {
  if (!s) return std::unexpected(s.error());
  return Json(nullptr);
}

}  // namespace

Result window_close(Call& call) {
  auto w = calling_window(call);
  if (!w) return std::unexpected(w.error());
  return done((*w)->close());
}

Result window_minimize(Call& call) {
  auto w = calling_window(call);
  if (!w) return std::unexpected(w.error());
  return done((*w)->minimize());
}

Result window_toggle_maximize(Call& call) {
  auto w = calling_window(call);
  if (!w) return std::unexpected(w.error());
  auto maximized = (*w)->is_maximized();
  if (!maximized) return std::unexpected(maximized.error());
  bool now = !*maximized;
  if (auto s = (*w)->set_maximized(now); !s) return std::unexpected(s.error());
  return Json(now);
}

Result window_toggle_fullscreen(Call& call) {
  auto w = calling_window(call);
  if (!w) return std::unexpected(w.error());
  auto full = (*w)->is_fullscreen();
  if (!full) return std::unexpected(full.error());
  bool now = !*full;
  if (auto s = (*w)->set_fullscreen(now); !s) return std::unexpected(s.error());
  return Json(now);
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
  return done((*w)->set_theme(theme_from_text(theme)));
}

Result window_open_new(Call& call) {
  WindowSpec spec;
  spec.label = new_window_label("frim-");
  spec.title = "Frim";
  spec.app_window = true;
  spec.page = "index.html";
  spec.width = 1200;
  spec.height = 800;
  spec.min_width = 860;
  spec.min_height = 560;
  return done(call.host.open_window(spec));
}

}  // namespace frim::commands::bind
