#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace frim::records {

// The reply of a shell command, local or remote (then `cwd` carries the host).
struct ShellCommandResult {
  std::string command;
  std::string cwd;
  std::optional<std::string> cwd_fallback_warning;
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t exit_code = -1;
  std::uint64_t duration_ms = 0;
};

inline Json to_json(const ShellCommandResult& r) {
  Json j = Json::object();
  j["command"] = r.command;
  j["cwd"] = r.cwd;
  j["cwdFallbackWarning"] = r.cwd_fallback_warning ? Json(*r.cwd_fallback_warning) : Json(nullptr);
  j["stdout"] = r.stdout_text;
  j["stderr"] = r.stderr_text;
  j["exitCode"] = r.exit_code;
  j["durationMs"] = r.duration_ms;
  return j;
}

}  // namespace frim::records
