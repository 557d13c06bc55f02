#include "ssh/commands.hpp"

namespace frim::ssh {
namespace {
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json to_json(const SshProbeResult& r) {
  Json j = Json::object();
  j["ok"] = r.ok;
  j["remoteUser"] = opt(r.remote_user);
  j["remoteHost"] = opt(r.remote_host);
  j["authMethod"] = opt(r.auth_method);
  j["message"] = r.message;
  return j;
}

Json to_json(const ShellCommandResult& r) {
  Json j = Json::object();
  j["command"] = r.command;
  j["cwd"] = r.cwd;
  j["cwdFallbackWarning"] = opt(r.cwd_fallback_warning);
  j["stdout"] = r.stdout;
  j["stderr"] = r.stderr;
  j["exitCode"] = r.exit_code;
  j["durationMs"] = r.duration_ms;
  return j;
}

Json to_json(const SshFsEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["path"] = e.path;
  j["kind"] = e.kind;
  j["sizeBytes"] = e.size_bytes;
  j["modifiedAt"] = e.modified_at;
  return j;
}

Json to_json(const SshEditResult& r) {
  Json j = Json::object();
  j["newContent"] = r.new_content;
  j["replacements"] = r.replacements;
  return j;
}

Json to_json(const SshGrepMatch& m) {
  Json j = Json::object();
  j["file"] = m.file;
  j["line"] = m.line;
  j["text"] = m.text;
  return j;
}

Json to_json(const GitWorkspaceStatus& s) {
  Json j = Json::object();
  j["isRepo"] = s.is_repo;
  j["branch"] = s.branch;
  Json files = Json::array();
  for (const auto& f : s.files) {
    Json e = Json::object();
    e["status"] = f.status;
    e["path"] = f.path;
    files.push_back(std::move(e));
  }
  j["files"] = std::move(files);
  j["worktrees"] = s.worktrees;
  return j;
}

}  // namespace frim::ssh
