/*
 * Text helpers over UTF-8 bytes. decode_scalar is the strict decoder that lossy_utf8 and trim
 * build on, and trim in turn decides what split_white_space treats as white space. Lower-casing
 * decodes with GLib through char_at and GLib's Unicode tables, adding the Final_Sigma context
 * check. The functions keep no state of their own between calls.
 */
#include "util/text.hpp"

#include "util/utf8_scan.hpp"

#include <glib.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstring>

namespace frim::text {

std::size_t decode_scalar(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad_len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  bad_len = 1;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t need;
  char32_t v;
  // lo/hi bound only the first continuation byte: E0 needs A0 or more (no overlongs), ED at most
  // 9F (no surrogates), F0 at least 90, F4 at most 8F (nothing past U+10FFFF).
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    v = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    v = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end counts as invalid over the bytes it has: "\xE2\x82" at the end
    // gives bad_len 2, so lossy_utf8 writes one U+FFFD for both bytes.
    if (i + k >= s.size()) {
      bad_len = k;
      return 0;
    }
    unsigned char t = b(i + k);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (t < l || t > h) {
      bad_len = k;
      return 0;
    }
    v = (v << 6) | (t & 0x3F);
  }
  cp = v;
  return need + 1;
}

bool is_valid_utf8(std::string_view bytes) { return scan_utf8(bytes).valid; }

std::string lossy_utf8(std::string_view bytes) {
  // Valid input, the usual case, is copied once without decoding each character.
  if (scan_utf8(bytes).valid) return std::string(bytes);
  // Each maximal invalid subpart becomes one U+FFFD (as WHATWG and Unicode recommend;
  // GLib's repair would give one per byte). NUL is a character like any other.
  std::string out;
  // Each replacement grows output by at most two bytes over the one it replaces, so the 16 extra
  // bytes only cover a few before the string reallocates.
  out.reserve(bytes.size() + 16);
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = decode_scalar(bytes, i, cp, bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    std::size_t bad;
    std::size_t n = decode_scalar(s, start, cp, bad);
    if (!n || !is_white_space(cp)) break;
    start += n;
  }
  s.remove_prefix(start);
  std::size_t end = s.size();
  while (end > 0) {
    // Back to the start of the last character, then decide on it.
    std::size_t at = end - 1;
    while (at > 0 && end - at < 4 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
    char32_t cp;
    std::size_t bad;
    std::size_t n = decode_scalar(s, at, cp, bad);
    // The decoded length must reach exactly to `end`; otherwise the tail is a stray continuation
    // byte or an invalid sequence, which is not white space and stops the trim.
    if (n != end - at || !is_white_space(cp)) break;
    end = at;
  }
  return s.substr(0, end);
}

std::vector<std::string_view> split_white_space(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < line.size()) {
    std::size_t at = i;
    // Decode one scalar to test it; invalid bytes are never white space.
    unsigned char c = static_cast<unsigned char>(line[i]);
    // The length is guessed from the lead byte alone and clipped to what remains; trim then
    // decides, and an invalid piece is never trimmed away, so it counts as part of a field.
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    len = std::min(len, line.size() - i);
    std::string_view piece = line.substr(i, len);
    bool ws = trim(piece).empty();
    i += len;
    if (ws) {
      if (start != std::string_view::npos) fields.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) fields.push_back(line.substr(start));
  return fields;
}

std::vector<std::string_view> split_ascii_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    std::size_t j = i;
    while (j < s.size() && !is_ascii_space(s[j])) ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool parse_unsigned(std::string_view s, unsigned long long max, unsigned long long& out) {
  // One leading "+" is allowed, but "+" alone leaves nothing and fails.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  unsigned long long v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return false;
    unsigned d = static_cast<unsigned>(ch - '0');
    // Checks that v * 10 + d stays within max before computing it: with max 255, "255" passes (25
    // is not above 250 / 10), while "256" fails (25 is above 249 / 10).
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

std::string first_chars(std::string_view utf8, std::size_t n) {
  const char* p = utf8.data();
  const char* end = p + utf8.size();
  while (n > 0 && p < end) {
    p = g_utf8_next_char(p);
    --n;
  }
  // g_utf8_next_char steps by the lead byte's length, so a character cut off at the end can carry
  // p past `end`.
  if (p > end) p = end;
  return std::string(utf8.data(), p);
}

namespace {

bool is_cased(gunichar c) { return g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c); }

// Besides the general categories below, the listed code points count as case-ignorable on their
// own.
bool is_case_ignorable(gunichar c) {
  switch (c) {
    case 0x27:
    case 0x2E:
    case 0x3A:
    case 0x5E:
    case 0x60:
    case 0xA8:
    case 0xAD:
    case 0xAF:
    case 0xB4:
    case 0xB7:
    case 0xB8:
    case 0x387:
    case 0x55F:
    case 0x5F4:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
    case 0xFE13:
    case 0xFE52:
    case 0xFE55:
    case 0xFF07:
    case 0xFF0E:
    case 0xFF1A: return true;
    default: break;
  }
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL: return true;
    default: return false;
  }
}

constexpr gunichar kBad = static_cast<gunichar>(-1);

// The character at byte `i`, and its length; kBad for a byte that starts no character.
gunichar char_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  // The length comes from GLib's lead-byte table and is clipped to the bytes left, so a truncated
  // sequence is reported as incomplete instead of being read past the end.
  len = std::min<std::size_t>(static_cast<std::size_t>(g_utf8_skip[c]), s.size() - i);
  gunichar u = g_utf8_get_char_validated(s.data() + i, static_cast<gssize>(len));
  // GLib returns -1 for an invalid sequence and -2 for an incomplete one; both become kBad with
  // length 1, so callers move on one byte at a time.
  if (u == kBad || u == static_cast<gunichar>(-2)) {
    len = 1;
    return kBad;
  }
  return u;
}

// Final_Sigma: a cased letter before the sigma at [at, at + len) and none after it.
bool sigma_is_final(std::string_view s, std::size_t at, std::size_t len) {
  bool before = false;
  // Walks back one character at a time, skipping case-ignorable ones; an invalid byte ends the
  // search as not cased.
  for (std::size_t j = at; j > 0;) {
    std::size_t start = j - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && j - start < 4) --start;
    std::size_t l;
    gunichar u = char_at(s, start, l);
    j = start;
    if (u != kBad && is_case_ignorable(u)) continue;
    before = u != kBad && is_cased(u);
    break;
  }
  if (!before) return false;
  // After the sigma, an invalid byte counts as uncased, so it leaves the sigma final: in "ΟΔΟΣ"
  // the last Σ follows Ο with nothing after it and becomes ς.
  for (std::size_t j = at + len; j < s.size();) {
    std::size_t l;
    gunichar u = char_at(s, j, l);
    j += l;
    if (u != kBad && is_case_ignorable(u)) continue;
    return u == kBad || !is_cased(u);
  }
  return true;
}

}  // namespace

void to_lower_into(std::string_view s, std::string& out) {
  // Lower-casing grows a character by at most half its length (two bytes become three).
  out.resize(s.size() + s.size() / 2 + 8);
  char* w = out.data();
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      *w++ = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len;
    gunichar u = char_at(s, i, len);
    // An invalid byte is copied unchanged, and char_at has set len to 1 so the next byte is tried.
    if (u == kBad) {
      *w++ = static_cast<char>(c);
    } else if (u == 0x130) {
      // The one unconditional full mapping that differs from the simple one.
      std::memcpy(w, "i\xCC\x87", 3);
      w += 3;
    } else if (u == 0x3A3) {
      w += g_unichar_to_utf8(sigma_is_final(s, i, len) ? 0x3C2 : 0x3C3, w);
    } else {
      w += g_unichar_to_utf8(g_unichar_tolower(u), w);
    }
    i += len;
  }
  // Shrinks the worst-case buffer to the bytes actually written; the capacity stays for the next
  // call.
  out.resize(static_cast<std::size_t>(w - out.data()));
}

std::string to_lower(std::string_view utf8) {
  std::string out;
  to_lower_into(utf8, out);
  return out;
}

// strerror gives the text for `err`; the number is appended, e.g. "No such file or directory (os
// error 2)" for ENOENT.
std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

}  // namespace frim::text
