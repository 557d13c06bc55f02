#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "commands/host.hpp"

// The windows the commands ask the shell for, and the names they take.
namespace frim::commands {

// Exact, case-sensitive theme names; anything else follows the desktop.
Theme theme_from_text(std::string_view text);
// "{prefix}{epoch ms}", 1 when the clock is before the epoch.
std::string new_window_label(std::string_view prefix);

// A further application window, "frim-…", loading the front-end afresh.
WindowSpec new_app_window_spec();
// A "browser-…" window that loads the address itself and gets no bridge, or the
// address's refusal.
std::expected<WindowSpec, std::string> browser_window_spec(const std::string& title, const std::string& url);

}  // namespace frim::commands
