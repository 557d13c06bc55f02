/*
 * Converts the SSH command results into JSON objects with camelCase keys.
 */
#include "ssh/commands.hpp"

namespace frim::ssh {
namespace {
// An unset optional becomes JSON null, so its key is still present in the object.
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

}  // namespace frim::ssh
