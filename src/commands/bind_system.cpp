#include "commands/bindings.hpp"
#include "commands/reply.hpp"
#include "system/sessions.hpp"
#include "system/system_info.hpp"

namespace frim::commands::bind {

Result get_system_info(Call&) { return reply(system::get_system_info(system::Sources::live())); }

Result get_system_stats(Call&) { return reply(system::get_system_stats(system::Sources::live())); }

// With `setAside`, a file that cannot be loaded for what it holds is moved aside instead, and
// the reply is where it went (null: nothing was moved), so that saves can go on.
Result load_persisted_sessions(Call& call) {
  if (call.args.opt_bool("setAside")) return reply(system::set_aside_persisted_sessions(call.host.config_dir()));
  return reply(system::load_persisted_sessions(call.host.config_dir()));
}

Result save_persisted_sessions(Call& call) {
  // The history can be large: it is written from the payload where it lies, not copied.
  const std::string& data = call.args.string_ref("data");
  return reply(system::save_persisted_sessions(call.host.config_dir(), data));
}

}  // namespace frim::commands::bind
