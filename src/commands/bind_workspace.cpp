#include "commands/bindings.hpp"

namespace frim::commands::bind {

Result list_directory(Call& call) { return not_implemented(call); }
Result read_workspace_file(Call& call) { return not_implemented(call); }
Result write_workspace_file(Call& call) { return not_implemented(call); }
Result edit_workspace_file(Call& call) { return not_implemented(call); }
Result grep_workspace(Call& call) { return not_implemented(call); }
Result git_workspace_status(Call& call) { return not_implemented(call); }
Result git_file_diff(Call& call) { return not_implemented(call); }
Result run_shell_command(Call& call) { return not_implemented(call); }
Result open_in_vscode(Call& call) { return not_implemented(call); }
Result show_in_folder(Call& call) { return not_implemented(call); }

}  // namespace frim::commands::bind
