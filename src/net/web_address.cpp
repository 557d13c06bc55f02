#include "net/web_address.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <glib.h>
#include <idn2.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "net/curl.hpp"
#include "util/text.hpp"

namespace frim::net {
namespace {

constexpr const char* kEmptyHost = "empty host";
constexpr const char* kBadIdna = "invalid international domain name";
constexpr const char* kBadPort = "invalid port number";
constexpr const char* kBadIpv4 = "invalid IPv4 address";
constexpr const char* kBadIpv6 = "invalid IPv6 address";
constexpr const char* kBadDomainChar = "invalid domain character";
constexpr const char* kRelative = "relative URL without a base";

std::optional<std::string> domain_to_ascii_idna(const std::string& domain) {
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK || !out) {
    idn2_free(out);
    return std::nullopt;
  }
  std::string ascii(out);
  idn2_free(out);
  return ascii;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool forbidden_host_char(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1f || c == '%' || c == 0x7f; }

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// One IPv4 part: "0x" hex, a leading "0" octal, else decimal; nullopt when it does not read.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  if (s.empty()) return 0;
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
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFull * 256) v = 0xFFFFFFFFull * 256;  // stays "too big" without overflowing
  }
  return v;
}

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

// The host "ends in a number" when its last label (a trailing dot aside) is all digits
// or a "0x" hex number; it must then be an IPv4 address.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> nums;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    nums.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < nums.size(); ++i)
    if (nums[i] > 255) return std::nullopt;
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - nums.size(); ++i) limit *= 256;
  if (nums.back() >= limit) return std::nullopt;
  std::uint64_t addr = nums.back();
  for (std::size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (addr >> 24) & 255, (addr >> 16) & 255, (addr >> 8) & 255, addr & 255);
}

std::expected<std::string, std::string> parse_ipv6(std::string_view bracketed) {
  if (bracketed.size() < 2 || bracketed.back() != ']') return std::unexpected(std::string(kBadIpv6));
  std::string inner(bracketed.substr(1, bracketed.size() - 2));
  in6_addr addr{};
  if (::inet_pton(AF_INET6, inner.c_str(), &addr) != 1) return std::unexpected(std::string(kBadIpv6));
  char buf[INET6_ADDRSTRLEN];
  ::inet_ntop(AF_INET6, &addr, buf, sizeof buf);
  return fmt::format("[{}]", buf);
}

// Characters a path, query, fragment or user name may not hold literally.
std::string encode_component(std::string_view s, std::string_view extra) {
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || extra.find(static_cast<char>(c)) != std::string_view::npos)
      out += fmt::format("%{:02X}", c);
    else
      out.push_back(static_cast<char>(c));
  }
  return out;
}

struct Authority {
  std::string userinfo;  // with its "@", or empty
  std::string_view host;
  std::optional<std::string_view> port;  // the text after the host's colon
};

Authority split_authority(std::string_view auth) {
  Authority a;
  auto at = auth.rfind('@');
  if (at != std::string_view::npos) {
    a.userinfo = encode_component(auth.substr(0, at), "`#?{}^|") + "@";
    auth.remove_prefix(at + 1);
  }
  std::size_t colon;
  if (!auth.empty() && auth.front() == '[') {
    auto close = auth.find(']');
    colon = close == std::string_view::npos ? std::string_view::npos : auth.find(':', close);
  } else {
    colon = auth.find(':');
  }
  a.host = auth.substr(0, colon);
  if (colon != std::string_view::npos) a.port = auth.substr(colon + 1);
  return a;
}

std::expected<std::optional<std::uint16_t>, std::string> parse_port(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::optional<std::uint16_t>();
  std::uint32_t v = 0;
  for (char c : *text) {
    if (!is_digit(c)) return std::unexpected(std::string(kBadPort));
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return std::unexpected(std::string(kBadPort));
  }
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(v));
}

// Path, query and fragment of the remainder, encoded as the standard does.
std::string encode_rest(std::string_view rest, bool special) {
  std::string path, query, fragment;
  auto hash = rest.find('#');
  if (hash != std::string_view::npos) {
    fragment = "#" + encode_component(rest.substr(hash + 1), "`");
    rest = rest.substr(0, hash);
  }
  auto q = rest.find('?');
  if (q != std::string_view::npos) {
    query = "?" + encode_component(rest.substr(q + 1), special ? "'" : "");
    rest = rest.substr(0, q);
  }
  path = encode_component(rest, "`{}");
  if (special) {
    for (char& c : path)
      if (c == '\\') c = '/';
    if (path.empty()) path = "/";
  }
  return path + query + fragment;
}

}  // namespace

std::expected<std::string, std::string> parse_special_host(std::string_view input) {
  if (input.empty()) return std::unexpected(std::string(kEmptyHost));
  if (input.front() == '[') return parse_ipv6(input);
  std::string domain = text::lossy_utf8(percent_decode(input));
  std::string ascii;
  bool plain = true;
  for (unsigned char c : domain) plain = plain && c < 0x80;
  if (plain) {
    for (char c : domain) ascii.push_back(lower(c));
    // Punycode labels still have to decode to a valid name.
    bool has_alabel = ascii.starts_with("xn--") || ascii.find(".xn--") != std::string::npos;
    if (has_alabel) {
      auto checked = domain_to_ascii_idna(ascii);
      if (!checked) return std::unexpected(std::string(kBadIdna));
    }
  } else {
    auto converted = domain_to_ascii_idna(domain);
    if (!converted) return std::unexpected(std::string(kBadIdna));
    ascii = std::move(*converted);
  }
  if (ascii.empty()) return std::unexpected(std::string(kEmptyHost));
  for (unsigned char c : ascii)
    if (forbidden_domain_char(c)) return std::unexpected(std::string(kBadDomainChar));
  if (ends_in_number(ascii)) {
    auto v4 = parse_ipv4(ascii);
    if (!v4) return std::unexpected(std::string(kBadIpv4));
    return *v4;
  }
  return ascii;
}

std::expected<WebAddress, std::string> parse_web_address(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  std::size_t i = 0;
  if (input.empty() || !is_alpha(input[0])) return std::unexpected(std::string(kRelative));
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' ||
                              input[i] == '.'))
    ++i;
  if (i == input.size() || input[i] != ':') return std::unexpected(std::string(kRelative));
  WebAddress out;
  for (std::size_t k = 0; k < i; ++k) out.scheme.push_back(lower(input[k]));
  std::string_view rest = std::string_view(input).substr(i + 1);
  const bool special = is_special(out.scheme);
  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

  bool has_authority;
  if (special && out.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else {
    has_authority = rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]);
    if (has_authority) rest.remove_prefix(2);
  }
  if (!has_authority) {
    out.href = out.scheme + ":" + encode_rest(rest, false);
    return out;
  }

  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') ++end;
  Authority auth = split_authority(rest.substr(0, end));
  rest.remove_prefix(end);

  std::string host;
  if (special && out.scheme != "file") {
    if (auth.host.empty()) return std::unexpected(std::string(kEmptyHost));
    auto parsed = parse_special_host(auth.host);
    if (!parsed) return std::unexpected(parsed.error());
    host = std::move(*parsed);
  } else if (!auth.host.empty() && auth.host.front() == '[') {
    auto parsed = parse_ipv6(auth.host);
    if (!parsed) return std::unexpected(parsed.error());
    host = std::move(*parsed);
  } else if (out.scheme == "file") {
    if (auth.port) return std::unexpected(std::string(kBadDomainChar));
    if (!auth.host.empty()) {
      auto parsed = parse_special_host(auth.host);
      if (!parsed) return std::unexpected(parsed.error());
      host = *parsed == "localhost" ? std::string() : std::move(*parsed);
    }
  } else {
    for (unsigned char c : auth.host)
      if (forbidden_host_char(c)) return std::unexpected(std::string(kBadDomainChar));
    host = encode_component(auth.host, "");
  }
  auto port = parse_port(auth.port);
  if (!port) return std::unexpected(port.error());

  out.href = out.scheme + "://" + auth.userinfo + host;
  if (*port && **port != default_port(out.scheme)) out.href += fmt::format(":{}", **port);
  out.href += encode_rest(rest, special);

  // The result must stand as an absolute URI for the web view that loads it.
  GError* err = nullptr;
  if (!g_uri_is_valid(out.href.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS), &err)) {
    std::string why = err ? err->message : "unreadable address";
    if (err) g_error_free(err);
    return std::unexpected(why);
  }
  return out;
}

}  // namespace frim::net
