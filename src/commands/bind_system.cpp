#include "commands/bindings.hpp"
#include "system/sessions.hpp"
#include "system/system_info.hpp"

namespace frim::commands::bind {

Result get_system_info(Call&) { return system::to_json(system::get_system_info(system::Sources::live())); }

Result get_system_stats(Call&) { return system::to_json(system::get_system_stats(system::Sources::live())); }

Result load_persisted_sessions(Call& call) {
  auto r = system::load_persisted_sessions(call.host.config_dir());
  if (!r) return std::unexpected(r.error());
  return *r ? Json(std::move(**r)) : Json(nullptr);
}

Result save_persisted_sessions(Call& call) {
  auto data = call.args.string("data");
  auto r = system::save_persisted_sessions(call.host.config_dir(), data);
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

}  // namespace frim::commands::bind
