/*
 * Builds the window specifications that the window commands pass to the shell. Labels are a prefix
 * followed by the current epoch milliseconds. Application windows load the bundled page, and
 * browser windows get an address only after `net::browser_tab_address` accepts it.
 */
#include "commands/windows.hpp"

#include <fmt/format.h>

#include <chrono>

#include "net/links.hpp"

namespace frim::commands {

Theme theme_from_text(std::string_view text) {
  if (text == "light") return Theme::Light;
  if (text == "dark") return Theme::Dark;
  return Theme::FollowDesktop;
}

std::string new_window_label(std::string_view prefix) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before the epoch gives a negative count; using 1 instead keeps a minus sign out of
  // the label, giving "frim-1".
  return fmt::format("{}{}", prefix, ms < 0 ? 1 : ms);
}

WindowSpec new_app_window_spec() {
  WindowSpec spec;
  spec.label = new_window_label("frim-");
  spec.title = "Frim";
  spec.app_window = true;
  spec.page = "index.html";
  spec.width = 1200;
  spec.height = 800;
  spec.min_width = 860;
  spec.min_height = 560;
  return spec;
}

std::expected<WindowSpec, std::string> browser_window_spec(const std::string& title, const std::string& url) {
  auto address = net::browser_tab_address(url);
  if (!address) return std::unexpected(address.error());
  WindowSpec spec;
  spec.label = new_window_label("browser-");
  spec.title = title.empty() ? std::string("Frim Browser") : title;
  spec.app_window = false;
  spec.url = std::move(*address);
  spec.width = 1100;
  spec.height = 760;
  return spec;
}

}  // namespace frim::commands
