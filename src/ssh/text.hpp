#pragma once
#include <string>
#include <string_view>
#include <vector>

// Text rules of the remote side (output is decoded with frim::text::lossy_utf8): trimming removes exactly the
// characters with the Unicode White_Space property, and cuts count scalar values.
namespace frim::ssh {


bool is_white_space(char32_t c);
std::string_view trim_ws(std::string_view utf8);
bool is_blank(std::string_view utf8);
// Every White_Space character removed, wherever it stands.
std::string strip_all_ws(std::string_view utf8);

// The first `n` scalar values of valid UTF-8 text.
std::string first_chars(std::string_view utf8, std::size_t n);

// Lines cut at each LF; a CR right before the LF goes with it; text after the last LF
// is a line only when not empty.
std::vector<std::string_view> split_lines(std::string_view text);


// An optional "+" and one or more ASCII digits, nothing else, within `max`.
bool parse_unsigned(std::string_view s, unsigned long long max, unsigned long long& out);

}  // namespace frim::ssh
