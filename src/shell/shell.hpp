#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "commands/host.hpp"
#include "shell/context.hpp"
#include "shell/windows.hpp"

namespace frim::shell {

// Our webview shell: what the commands see of the windows. Its parts, a file each:
// the window registry (windows), the app scheme (scheme), the bridge (bridge),
// navigation policy (navigation), automation (automation) and events (events).
class Shell final : public commands::Host {
 public:
  explicit Shell(Context ctx);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Creates the configured windows, runs `setup`, then the event loop. Returns only when
  // the shell cannot start (the error text); a normal end exits the process.
  std::string run(const std::function<void(Shell&)>& setup);

  void emit(const std::string& event, const Json& payload) override;
  commands::WindowApi* window(const std::string& label) override;
  commands::Status open_window(const commands::WindowSpec& spec) override;
  std::filesystem::path config_dir() const override;

  const Context& context() const { return ctx_; }
  const std::string& token() const { return token_; }
  WindowRegistry& windows() { return windows_; }

 private:
  Context ctx_;
  std::string token_;
  std::string internals_script_;
  bool automation_ = false;
  WindowRegistry windows_;
};

}  // namespace frim::shell
