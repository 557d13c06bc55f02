#include "commands/bindings.hpp"

namespace frim::commands::bind {

Result ssh_probe_connection(Call& call) { return not_implemented(call); }
Result ssh_exec_command(Call& call) { return not_implemented(call); }
Result ssh_list_directory(Call& call) { return not_implemented(call); }
Result ssh_read_workspace_file(Call& call) { return not_implemented(call); }
Result ssh_write_workspace_file(Call& call) { return not_implemented(call); }
Result ssh_edit_workspace_file(Call& call) { return not_implemented(call); }
Result ssh_grep_workspace(Call& call) { return not_implemented(call); }
Result ssh_git_status(Call& call) { return not_implemented(call); }
Result ssh_git_file_diff(Call& call) { return not_implemented(call); }

}  // namespace frim::commands::bind
