#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace frim::text {

// Bytes from outside (process output, file names) become valid UTF-8, each bad sequence
// replaced by U+FFFD, so they can always be serialised.
std::string lossy_utf8(std::string_view bytes);
// Decodes the character at byte `i`: its length, or 0 for an invalid sequence, in which
// case `bad_len` is the length of the maximal invalid subpart (at least 1).
std::size_t decode_scalar(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad_len);
bool is_valid_utf8(std::string_view bytes);

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c);
// Removes White_Space characters from both ends.
std::string_view trim(std::string_view s);
// Fields separated by runs of White_Space; bytes that are not UTF-8 are never white space.
std::vector<std::string_view> split_white_space(std::string_view s);
// The ASCII white space of the kernel's text files: space, tab, LF, VT, FF, CR.
inline bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Fields separated by runs of ASCII white space only.
std::vector<std::string_view> split_ascii_space(std::string_view s);

inline bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }
// Only A-Z changes: for the protocol's names and markup, never for user text.
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);

// An optional "+" and one or more ASCII digits, nothing else, within `max`.
bool parse_unsigned(std::string_view s, unsigned long long max, unsigned long long& out);

// First `n` Unicode scalar values of valid UTF-8 text.
std::string first_chars(std::string_view utf8, std::size_t n);

// The full Unicode lower-case mapping, the same in every locale: "İ" becomes "i̇", and a
// capital sigma takes its final form after a cased letter with none following (skipping
// case-ignorable characters). NUL is a character; bytes that are not UTF-8 are kept.
std::string to_lower(std::string_view utf8);
// The same into a buffer the caller reuses (the search's hot path).
void to_lower_into(std::string_view utf8, std::string& out);

// "description (os error N)", the way operating-system errors are passed on.
std::string os_error(int err);

}  // namespace frim::text
