#include "util/git_guard.hpp"

#include <fmt/format.h>

namespace frim::git_guard {

const std::vector<std::string>& global_options() {
  static const std::vector<std::string> options = {"--no-pager", "-c", "core.fsmonitor=false", "-c",
                                                   "core.hooksPath=/dev/null"};
  return options;
}

const std::vector<std::string>& diff_options() {
  static const std::vector<std::string> options = {"--no-ext-diff", "--no-textconv"};
  return options;
}

const std::vector<std::pair<std::string, std::string>>& environment() {
  // An empty list of allowed protocols refuses every transport, the one a partial clone
  // would fetch a missing object through (with its configured ssh command) included;
  // newer git also reads the second as "never fetch lazily".
  static const std::vector<std::pair<std::string, std::string>> env = {{"GIT_ALLOW_PROTOCOL", ""},
                                                                       {"GIT_NO_LAZY_FETCH", "1"}};
  return env;
}

std::optional<std::string> filter_driver(std::string_view config_name) {
  constexpr std::string_view prefix = "filter.";
  if (!config_name.starts_with(prefix)) return std::nullopt;
  config_name.remove_prefix(prefix.size());
  // The key never holds a dot; the driver's name may.
  auto dot = config_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return std::string(config_name.substr(0, dot));
}

const std::vector<std::string>& driver_off_settings() {
  static const std::vector<std::string> settings = {"clean=", "smudge=", "process=", "required=false"};
  return settings;
}

std::optional<std::vector<std::string>> driver_off(std::string_view driver) {
  if (driver.find('=') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& key : driver_off_settings()) {
    out.emplace_back("-c");
    out.push_back(fmt::format("filter.{}.{}", driver, key));
  }
  return out;
}

std::string uncarriable_error(std::string_view folder, std::string_view driver) {
  return fmt::format("git was not run in {}: its configuration names the filter \"{}\", which cannot be switched off",
                     folder, driver);
}

}  // namespace frim::git_guard
