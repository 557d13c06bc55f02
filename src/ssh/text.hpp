#pragma once
#include <string>
#include <string_view>
#include <vector>

// Text rules of the remote side, beside the shared ones in util/text.hpp (decoding,
// trimming by the Unicode White_Space property, cuts by scalar values).
namespace frim::ssh {

bool is_blank(std::string_view utf8);
// Every White_Space character removed, wherever it stands.
std::string strip_all_ws(std::string_view utf8);

// Lines cut at each LF; a CR right before the LF goes with it; text after the last LF
// is a line only when not empty.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace frim::ssh
