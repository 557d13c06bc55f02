#include "commands/bindings.hpp"

namespace frim::commands::bind {

Result get_system_info(Call& call) { return not_implemented(call); }
Result get_system_stats(Call& call) { return not_implemented(call); }
Result load_persisted_sessions(Call& call) { return not_implemented(call); }
Result save_persisted_sessions(Call& call) { return not_implemented(call); }

}  // namespace frim::commands::bind
