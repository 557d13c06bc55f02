#pragma once
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "commands/host.hpp"
#include "shell/context.hpp"

namespace frim::shell {

class ShellWindow;

// Our webview shell: owns the GTK windows and their web views, serves the asset table
// on the app scheme, carries the command bridge and broadcasts events.
class Shell final : public commands::Host {
 public:
  static constexpr const char* kScheme = "frimapp";
  static constexpr const char* kOrigin = "frimapp://localhost";

  explicit Shell(Context ctx);
  ~Shell() override;

  // Creates the configured windows, runs `setup`, then the event loop. Returns only when
  // the shell cannot start (the error text); a normal end exits the process.
  std::string run(const std::function<void(Shell&)>& setup);

  void emit(const std::string& event, const Json& payload) override;
  commands::WindowApi* window(const std::string& label) override;
  commands::Status open_window(const commands::WindowSpec& spec) override;
  std::filesystem::path config_dir() const override;

  const Context& context() const { return ctx_; }
  const std::string& token() const { return token_; }

  // Called by a window as it goes away.
  void forget(const std::string& label);
  ShellWindow* find(const std::string& label);

 private:
  Context ctx_;
  std::string token_;
  std::string internals_script_;
  bool automation_ = false;
  std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
};

}  // namespace frim::shell
