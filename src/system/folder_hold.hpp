#pragma once
#include <expected>
#include <string>

namespace frim::system {

// The configuration folder one program holds: an advisory lock on a descriptor of the folder
// itself, kept for the program's whole life. A lock file inside it could be anything another
// hand put at its name (a folder, a link, a file nobody may open), and goes with the folder
// when that is deleted; the folder's own lock does neither.

// Locks the folder `dir` for this program: 0, EWOULDBLOCK while another holds it, or another
// errno. Once locked, the folder is this program's until it ends.
int hold_folder(const std::string& dir);

// Before a write into `dir`: the folder this program holds, or one made again at its path after
// it was deleted (which this program then locks and holds). An error text naming the folder when
// another program holds it now. Folders this program never took are none of its business.
std::expected<void, std::string> check_folder_held(const std::string& dir);

}  // namespace frim::system
