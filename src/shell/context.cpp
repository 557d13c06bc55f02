#include "shell/context.hpp"

#include "commands/windows.hpp"

namespace frim::shell {

bool label_matches(std::string_view pattern, std::string_view label) {
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return label.starts_with(pattern);
  }
  return pattern == label;
}

bool Capability::allows(std::string_view label) const {
  for (const auto& p : window_patterns)
    if (label_matches(p, label)) return true;
  return false;
}

bool is_app_window_label(std::string_view label) { return label == "main" || label_matches("frim-*", label); }

// The window configured at start: an application window like those opened later, but
// centred, without native decorations, unfocused and painted dark before the page draws.
commands::WindowSpec main_window_spec() {
  commands::WindowSpec w = commands::new_app_window_spec();
  w.label = "main";
  w.centered = true;
  w.decorated = false;
  w.focus_on_create = false;
  w.paint_background = true;
  return w;
}

Context build_context() {
  Context c;
  c.windows.push_back(main_window_spec());
  c.icon_rgba = icon_rgba();
  c.assets = asset_entries();
  return c;
}

}  // namespace frim::shell
