#pragma once
#include <array>
#include <string>

// The application's own facts. They live down here because the lower layers report them
// too (the system information, the MCP probe's client info), not only the shell.
namespace frim {

inline constexpr const char* kAppName = "Frim";
inline constexpr const char* kAppVersion = "1.15.0";
// Names the per-user configuration directory (16 characters).
inline constexpr const char* kAppIdentifier = "dev.frim.desktop";

struct AppInfo {
  std::string name = kAppName;
  std::string version = kAppVersion;
  std::array<int, 3> semver{1, 15, 0};
  std::string identifier = kAppIdentifier;
  std::string authors = "The Frim developers";
  std::string description = "A desktop workbench for a coding agent";
};

}  // namespace frim
