/*
 * Turns an address string into its scheme and normalised serialisation. `basic_parse` trims the
 * input and drops tabs and line breaks, then walks the bytes through a state machine that fills a
 * `Url`. Hosts go to `parse_host`, which picks the IPv6, opaque or domain path; domains pass
 * through percent-decoding and UTS #46 and may end up as an IPv4 address. `Url::serialise` writes
 * the result. Each failure comes back as an unexpected string naming the kind of error; the UTS
 * #46 converter is opened once and kept.
 */
#include "net/web_address.hpp"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "util/text.hpp"
#include "util/try.hpp"

// The WHATWG URL standard's basic URL parser for an address without a base, and its
// serialiser. The states and their order follow the standard's text, so that a step can
// be checked against it; only the failures surface (validation errors that the standard
// lets pass do not).
namespace frim::net {
namespace {

using Failure = std::unexpected<std::string>;

Failure fail(const char* description) { return Failure(std::string(description)); }

constexpr const char* kEmptyHost = "empty host";
constexpr const char* kBadIdna = "invalid international domain name";
constexpr const char* kBadPort = "invalid port number";
constexpr const char* kBadIpv4 = "invalid IPv4 address";
constexpr const char* kBadIpv6 = "invalid IPv6 address";
constexpr const char* kBadDomainChar = "invalid domain character";
constexpr const char* kRelative = "relative URL without a base";

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Meaningful only for a character `is_hex` accepted; 'F' and 'f' both give 15.
int hex_value(int c) { return is_digit(c) ? c - '0' : text::ascii_lower(static_cast<char>(c)) - 'a' + 10; }

// A special scheme makes the parser treat '\' as '/', requires a non-empty host parsed as a domain
// or IP address, and picks the special query encode set.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// "file" has no default port, so any port it is given is kept; a port equal to the default is
// dropped in the Port state.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
         c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

// A domain forbids everything a host does, plus every C0 control, '%' and DEL; it is checked after
// IDNA, and the opaque-host check is looser.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f; }

// The standard's percent-encode sets, each a superset of the one before it. Bytes of
// non-ASCII characters are always encoded, which is what UTF-8 percent-encoding asks.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
  // Controls, DEL and every byte of a multi-byte UTF-8 character are encoded in every set.
  if (c < 0x20 || c > 0x7e) return true;
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      // The range '[' to ']' also takes in '\'.
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= ']') || c == '|';
  }
  return true;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  // Hex digits are upper-case: a space gives "%20" and the byte 0xC3 gives "%C3".
  if (in_set(c, set))
    out += fmt::format("%{:02X}", c);
  else
    out.push_back(static_cast<char>(c));
}

std::string encode(std::string_view s, EncodeSet set) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) append_encoded(out, c, set);
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is kept as is: "%41%zz" gives "A%zz".
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// ---- Hosts ----

// UTS #46 with the standard's settings: non-transitional, CheckBidi and CheckJoiners on,
// UseSTD3ASCIIRules off. ICU's implementation takes exactly these options, reports the
// hyphen and DNS-length checks apart so that they can be left out (CheckHyphens and
// VerifyDnsLength off), and is in the process already through the web view.
const UIDNA* uts46() {
  // Opened on first use; if opening fails, the null pointer is kept, and every non-ASCII domain
  // fails with kBadIdna from then on.
  static const UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* made = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &err);
    return U_SUCCESS(err) ? made : nullptr;
  }();
  return idna;
}

// These bits are masked out of `info.errors`, so only the remaining UTS #46 errors reject a
// domain.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Since Unicode 15.1 the mapping table sends U+1E9E (capital sharp s) to U+00DF, which
// non-transitional processing keeps; older tables send it to "ss", a different host.
std::string with_current_sharp_s(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (std::size_t i = 0; i < domain.size(); ++i) {
    // A three-byte match is replaced by a two-byte one and the index skips the rest of the match,
    // so the output can be shorter than the input.
    if (domain.substr(i, 3) == "\xe1\xba\x9e") {
      out += "\xc3\x9f";
      i += 2;
    } else {
      out.push_back(domain[i]);
    }
  }
  return out;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  // An ASCII name is only lower-cased, "xn--" labels included: the web-platform-tests
  // data accepts "xn--" and labels whose Punycode UTS #46 would refuse.
  if (is_ascii(domain)) {
    // "EXAMPLE.com" gives "example.com"; no label is checked here apart from the forbidden
    // characters below.
    result = text::ascii_lower(domain);
  } else {
    const UIDNA* idna = uts46();
    if (!idna) return fail(kBadIdna);
    std::string input = with_current_sharp_s(domain);
    // Four bytes per input byte plus slack is a first guess; ICU reports the needed length if it
    // falls short.
    std::string out(input.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode err = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      auto n = uidna_nameToASCII_UTF8(idna, input.data(), static_cast<int32_t>(input.size()), out.data(),
                                      static_cast<int32_t>(out.size()), &info, &err);
      // Only the first overflow is retried, with the reported length; a second one falls through
      // to U_FAILURE and fails.
      if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        out.assign(static_cast<std::size_t>(n) + 1, '\0');
        continue;
      }
      if (U_FAILURE(err) || (info.errors & ~kIgnoredIdnaErrors) != 0) return fail(kBadIdna);
      out.resize(static_cast<std::size_t>(n));
      break;
    }
    result = std::move(out);
  }
  // Checked for both paths, so an empty result from IDNA still fails as an empty host.
  if (result.empty()) return fail(kEmptyHost);
  for (unsigned char c : result)
    if (forbidden_domain_char(c)) return fail(kBadDomainChar);
  return result;
}

// Always yields at least one part: "" gives {""} and "a.b." gives {"a", "b", ""}.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

// One IPv4 part: "0x" hex, a leading "0" octal, else decimal. Values past 2^40 are held
// there: any of them is already out of range, and the sum must not wrap.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // "0x" alone leaves an empty digit string and reads as 0, while "08" fails because '8' is not
  // octal; a lone "0" is decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    v = std::min<std::uint64_t>(v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d), 1ull << 40);
  }
  return v;
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing empty label (a final dot) is ignored; a host of just "" is never numeric.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // "example.1" and "foo.0x" both end in a number, so they go on to parse_ipv4, where "example"
  // then fails.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  // Only one trailing dot is dropped; any other empty part fails in ipv4_number, so "1..2" is
  // rejected.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kBadIpv4);
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return fail(kBadIpv4);
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return fail(kBadIpv4);
  if (nums.back() >= (1ull << (8 * (5 - nums.size())))) return fail(kBadIpv4);
  std::uint64_t addr = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (addr >> 24) & 255, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255);
}

// The standard's IPv6 parser: unlike inet_pton it takes an embedded IPv4 part only in its
// own strict form, and it yields the pieces the serialiser writes in hex.
std::expected<std::array<std::uint16_t, 8>, std::string> parse_ipv6_pieces(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // -1 past the end can never equal a byte value, which lets every test below run safely at the
  // end of input.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(kBadIpv6);
    p += 2;
    // A leading "::" must be a pair: ":1" alone fails. The compression point is the piece index
    // after the increment, as the standard's text has it.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail(kBadIpv6);
    if (at(p) == ':') {
      if (compress) return fail(kBadIpv6);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits form a piece; a fifth one reaches the final else branch below and
    // fails.
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail(kBadIpv6);
      // The digits just read are rewound and reread as decimal. Two free pieces must remain, so
      // the embedded address may start no later than piece 6.
      p -= length;
      if (piece > 6) return fail(kBadIpv6);
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return fail(kBadIpv6);
        }
        if (!is_digit(at(p))) return fail(kBadIpv6);
        while (is_digit(at(p))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4)
            v4 = number;
          else if (*v4 == 0)
            return fail(kBadIpv6);
          else
            v4 = *v4 * 10 + number;
          if (*v4 > 255) return fail(kBadIpv6);
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(kBadIpv6);
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single trailing colon, as in "1:", fails.
      if (at(p) == -1) return fail(kBadIpv6);
    } else if (at(p) != -1) {
      return fail(kBadIpv6);
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // The pieces written after the compression point are swapped to the end: "1::2" reads as
    // [1,2,0,...] with compress 1 and becomes [1,0,0,0,0,0,0,2].
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(kBadIpv6);
  }
  return address;
}

// The first longest run of two or more zero pieces is written "::".
std::string serialise_ipv6(const std::array<std::uint16_t, 8>& a) {
  // `best_len` starts at 1, so a lone zero is never compressed, and the strict comparison keeps
  // the first of two equal runs.
  std::size_t best = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // [1,0,0,2,0,0,0,3] gives "[1:0:0:2::3]", and all zeros give "[::]"; pieces are lower-case hex
    // without leading zeros.
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

std::expected<std::string, std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    // Checking the last byte first also rejects "[" alone, so the substring below never
    // underflows.
    if (input.back() != ']') return fail(kBadIpv6);
    return serialise_ipv6(FRIM_TRY(parse_ipv6_pieces(input.substr(1, input.size() - 2))));
  }
  // Hosts of non-special schemes are only screened and C0-encoded, so they may stay empty or keep
  // percent escapes.
  if (opaque) {
    for (unsigned char c : input)
      if (forbidden_host_char(c)) return fail(kBadDomainChar);
    return encode(input, EncodeSet::C0Control);
  }
  if (input.empty()) return fail(kEmptyHost);
  // Percent escapes are decoded before IDNA, so "%41.com" becomes "a.com".
  std::string ascii = FRIM_TRY(domain_to_ascii(text::lossy_utf8(percent_decode(input))));
  if (ends_in_number(ascii)) return parse_ipv4(ascii);
  return ascii;
}

// ---- The parser ----

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

bool is_single_dot(std::string_view s) { return s == "." || text::ascii_lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
  auto l = text::ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// `host` holds the serialised form; an empty string, as file addresses get, still writes "//",
// unlike an absent one. An empty but present query or fragment still writes its "?" or "#".
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised
  std::optional<std::uint16_t> port;
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  void shorten_path() {
    if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  std::string serialise() const {
    std::string out = scheme + ":";
    if (host) {
      out += "//";
      if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ":" + password;
        out += "@";
      }
      out += *host;
      if (port) out += fmt::format(":{}", *port);
    }
    if (has_opaque_path) {
      out += opaque_path;
    } else {
      // Without the "/." a path starting with an empty segment would read back as a host.
      if (!host && path.size() > 1 && path[0].empty()) out += "/.";
      for (const auto& segment : path) out += "/" + segment;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
  }
};

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

constexpr int kEof = -1;

std::expected<Url, std::string> basic_parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  // Reads past either end as kEof, so a state may step `p` back to -1 or forward to the end and
  // the next round still gets a defined character.
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  auto remaining_starts_with = [&](std::ptrdiff_t p, char c) { return at(p + 1) == c; };

  // A state that hands the current character on steps `p` back so the next state sees it again; at
  // the end this lets kEof pass through several states before the check at the bottom stops the
  // loop.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    const bool special = is_special(url.scheme);
    const bool slash = c == '/' || (special && c == '\\');
    switch (state) {
      case State::SchemeStart:
        // A first character that is not a letter means there is no scheme, which cannot be
        // resolved without a base.
        if (!is_alpha(c)) return fail(kRelative);
        buffer.push_back(text::ascii_lower(static_cast<char>(c)));
        state = State::Scheme;
        break;
      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(text::ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (is_special(url.scheme)) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            // "mailto:a@b" takes this branch and keeps "a@b" as an opaque path.
            url.has_opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          // No scheme, and without a base there is nothing to resolve against.
          return fail(kRelative);
        }
        break;
      case State::SpecialAuthoritySlashes:
        // A "//" pair is skipped at once; Ignore Slashes then eats any further '/' or '\', so
        // "http:example.com" and "http:\\\\example.com" both reach the authority "example.com".
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/'))
          ++p;
        else
          --p;
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (unsigned char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || slash || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return fail(kEmptyHost);
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;
      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(kEmptyHost);
          url.host = FRIM_TRY(parse_host(buffer, !special));
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || slash || c == '?' || c == '#') {
          --p;
          if (special && buffer.empty()) return fail(kEmptyHost);
          url.host = FRIM_TRY(parse_host(buffer, !special));
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;
      case State::Port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || slash || c == '?' || c == '#') {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return fail(kBadPort);
            }
            if (port == default_port(url.scheme))
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(kBadPort);
        }
        break;
      case State::File:
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // "file://C|/": the drive letter was never a host; the buffer goes on into the path.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            std::string host = FRIM_TRY(parse_host(buffer, false));
            url.host = host == "localhost" ? std::string() : std::move(host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;
      case State::PathStart:
        if (special) {
          state = State::Path;
          // Special schemes take a leading slash here without producing a segment; any other
          // character is handed to Path.
          if (!slash) --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path:
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            url.shorten_path();
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file path is normalised to the ':' form.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
        }
        break;
      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment would be lost to trimming on a reparse.
          const int next = at(p + 1);
          url.opaque_path += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != kEof) {
          // Only controls, DEL and non-ASCII bytes are encoded in an opaque path.
          append_encoded(url.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        break;
      case State::Query:
        if (c == kEof || c == '#') {
          *url.query += encode(buffer, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;
      case State::Fragment:
        // Encoded byte by byte as it arrives: "#a`b" gives "#a%60b".
        if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        break;
    }
    // The end-of-input round runs once after the last byte and stops the walk, unless a state
    // stepped `p` back.
    if (p >= size) break;
  }
  return url;
}

}  // namespace

std::expected<std::string, std::string> parse_special_host(std::string_view host) { return parse_host(host, false); }

std::expected<WebAddress, std::string> parse_web_address(std::string_view input) {
  Url url = FRIM_TRY(basic_parse(input));
  return WebAddress{url.scheme, url.serialise()};
}

}  // namespace frim::net
