#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "util/events.hpp"
#include "util/json.hpp"

namespace frim::commands {

using Status = std::expected<void, std::string>;

enum class Theme { Light, Dark, FollowDesktop };

// One window as the window commands see it. Every operation answers the shell's own
// error text on failure.
class WindowApi {
 public:
  virtual ~WindowApi() = default;
  virtual Status close() = 0;
  virtual Status minimize() = 0;
  virtual std::expected<bool, std::string> is_maximized() = 0;
  virtual Status set_maximized(bool on) = 0;
  virtual std::expected<bool, std::string> is_fullscreen() = 0;
  virtual Status set_fullscreen(bool on) = 0;
  virtual std::expected<bool, std::string> is_focused() = 0;
  virtual Status set_theme(Theme theme) = 0;
};

// What a new window is made of.
struct WindowSpec {
  std::string label;
  std::string title;
  // Application windows load `page` from the asset table and get the bridge; other
  // windows load `url` and get nothing.
  bool app_window = true;
  std::string page = "index.html";
  std::string url;
  int width = 1200, height = 800;
  int min_width = 0, min_height = 0;
  bool decorated = true, centered = false, focus_on_create = true;
  bool paint_background = false;
};

// What the shell offers to commands. The test driver offers the same without a display.
// Its events (`emit`) go to every application window.
class Host : public EventSink {
 public:
  // Main thread only. Null when no such window exists.
  virtual WindowApi* window(const std::string& label) = 0;
  // Main thread only.
  virtual Status open_window(const WindowSpec& spec) = 0;
  // The per-user application configuration directory (not created here).
  virtual std::filesystem::path config_dir() const = 0;
};

}  // namespace frim::commands
