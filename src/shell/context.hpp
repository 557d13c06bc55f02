#pragma once
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/host.hpp"
#include "shell/assets.hpp"
#include "util/app_info.hpp"

namespace frim::shell {

// The one permission set: which windows may use the shell's own window operations.
struct Capability {
  std::vector<std::string> window_patterns{"main", "frim-*", "browser-*"};
  bool local_origin_only = true;
  bool allows(std::string_view label) const;
};

// The whole fixed configuration handed to the shell at start-up.
struct Context {
  AppInfo info;
  std::vector<commands::WindowSpec> windows;
  Capability capability;
  const unsigned char* icon_rgba = nullptr;
  std::span<const AssetEntry> assets;
};

commands::WindowSpec main_window_spec();
Context build_context();

// The label patterns: a trailing "*" matches any rest.
bool label_matches(std::string_view pattern, std::string_view label);
// Application windows get the bridge: "main" and "frim-*".
bool is_app_window_label(std::string_view label);

}  // namespace frim::shell
