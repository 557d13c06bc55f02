/*
 * Fixed name, version and identifier of the application, which AppInfo gathers with authors and
 * description as default member values.
 */
#pragma once
#include <array>
#include <string>

namespace frim::shell {

inline constexpr const char* kAppName = "Frim";
inline constexpr const char* kAppVersion = "1.15.0";
// Names the per-user configuration directory (16 characters).
inline constexpr const char* kAppIdentifier = "dev.frim.desktop";

struct AppInfo {
  std::string name = kAppName;
  std::string version = kAppVersion;
  // The version's three numbers as integers; keep them equal to kAppVersion.
  std::array<int, 3> semver{1, 15, 0};
  std::string identifier = kAppIdentifier;
  std::string authors = "The Frim developers";
  std::string description = "A desktop workbench for a coding agent";
};

}  // namespace frim::shell
