#include "shell/context.hpp"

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

commands::WindowSpec main_window_spec() {
  commands::WindowSpec w;
  w.label = "main";
  w.title = "Frim";
  w.app_window = true;
  w.page = "index.html";
  w.width = 1200;
  w.height = 800;
  w.min_width = 860;
  w.min_height = 560;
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
