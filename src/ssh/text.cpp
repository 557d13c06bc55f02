/*
 * Whitespace and line helpers for remote text, working on raw UTF-8 bytes that need not be valid.
 */
#include "ssh/text.hpp"

#include <glib.h>

#include <cstdint>

#include "util/text.hpp"

namespace frim::ssh {
namespace {

// Moves `i` past one scalar. A bad sequence is skipped by the byte count the decoder reports and
// reads as U+FFFD.
char32_t next_scalar(std::string_view s, std::size_t& i) {
  char32_t cp = 0xFFFD;
  std::size_t bad;
  std::size_t n = text::decode_scalar(s, i, cp, bad);
  i += n ? n : bad;
  return n ? cp : 0xFFFD;
}

}  // namespace

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

std::string strip_all_ws(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (!(b == ' ' || (b >= 0x09 && b <= 0x0D))) out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t at = i;
    char32_t c = next_scalar(s, i);
    // Kept characters are copied as their original bytes, so an invalid sequence survives
    // unchanged: it reads as U+FFFD, which is not white space.
    if (!text::is_white_space(c)) out.append(s.substr(at, i - at));
  }
  return out;
}

// The views point into `text`, which must outlive them. For example, "a\r\n\nb" gives "a", "",
// "b", and an empty text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

}  // namespace frim::ssh
