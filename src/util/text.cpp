#include "util/text.hpp"

#include "util/utf8_scan.hpp"

#include <glib.h>

#include <cstring>
#include <fmt/format.h>

namespace frim::text {

bool is_valid_utf8(std::string_view bytes) { return scan_utf8(bytes).valid; }

std::string lossy_utf8(std::string_view bytes) {
  if (scan_utf8(bytes).valid) return std::string(bytes);
  // GLib counts NUL as invalid, but it is a valid character: repair the NUL-free runs
  // one at a time and keep the NULs as they are.
  std::string out;
  out.reserve(bytes.size() + 16);
  while (true) {
    auto nul = bytes.find('\0');
    std::string_view run = bytes.substr(0, nul);
    gchar* fixed = g_utf8_make_valid(run.data(), static_cast<gssize>(run.size()));
    out += fixed;
    g_free(fixed);
    if (nul == std::string_view::npos) break;
    out += '\0';
    bytes.remove_prefix(nul + 1);
  }
  return out;
}

std::string_view trim(std::string_view s) {
  auto is_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  // Unicode whitespace beyond ASCII (NBSP, ideographic space, ...), as a Unicode-aware trim does.
  for (;;) {
    if (s.empty()) break;
    const char* start = s.data();
    gunichar c = g_utf8_get_char_validated(start, static_cast<gssize>(s.size()));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
    s.remove_prefix(static_cast<std::size_t>(g_utf8_next_char(start) - start));
  }
  for (;;) {
    if (s.empty()) break;
    const char* end = s.data() + s.size();
    const char* prev = g_utf8_find_prev_char(s.data(), end);
    if (!prev) break;
    gunichar c = g_utf8_get_char_validated(prev, end - prev);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
    s.remove_suffix(static_cast<std::size_t>(end - prev));
  }
  return s;
}

std::string first_chars(std::string_view utf8, std::size_t n) {
  const char* p = utf8.data();
  const char* end = p + utf8.size();
  while (n > 0 && p < end) {
    p = g_utf8_next_char(p);
    --n;
  }
  if (p > end) p = end;
  return std::string(utf8.data(), p);
}

std::string to_lower(std::string_view utf8) {
  gchar* low = g_utf8_strdown(utf8.data(), static_cast<gssize>(utf8.size()));
  std::string out(low);
  g_free(low);
  return out;
}

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace frim::text
