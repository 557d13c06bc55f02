/*
 * Encodes bytes as padded standard base64 and decodes it strictly. A 256-entry table built at
 * compile time maps each byte to its six-bit value or -1. The decoder first checks every symbol,
 * then the length and padding, and only then converts. It reports the first fault with the symbol
 * and its offset.
 */
#include "util/base64.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace frim::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte starts at -1, so '=' and anything outside the alphabet read as invalid; each of the
// 64 letters gets its index.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

// Printable ASCII is quoted and any other byte is shown as hex, so error messages stay readable.
std::string describe_symbol(unsigned char c) {
  if (c >= 0x20 && c < 0x7f) return fmt::format("'{}'", static_cast<char>(c));
  return fmt::format("byte 0x{:02x}", c);
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  // Each started group of three bytes becomes four symbols, so 4 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::expected<std::string, std::string> decode_strict(std::string_view text) {
  // Symbols are checked first, so the first fault in reading order is the one reported.
  std::size_t pad_at = text.size();
  // pad_at holds the first '='. Any symbol after it fails, so "QQ=A" reports offset 3.
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      if (pad_at == text.size()) pad_at = i;
      continue;
    }
    if (kTable[c] < 0 || pad_at != text.size())
      return std::unexpected(fmt::format("invalid symbol {} at offset {}", describe_symbol(c), i));
  }
  std::size_t pads = text.size() - pad_at;
  // Without padding, a length of 4k+1 is a length error and other lengths lack padding: "QQ" is
  // missing padding, while "QQQQQ" has an invalid length.
  if (text.size() % 4 != 0) {
    if (pads == 0 && text.size() % 4 == 1) return std::unexpected(std::string("invalid input length"));
    return std::unexpected(pads == 0 ? std::string("invalid padding: the padding is missing")
                                     : std::string("invalid input length"));
  }
  std::size_t data_len = pad_at;
  // One leftover symbol cannot form a byte, so "Q===" fails here.
  if (pads > 2 || data_len % 4 == 1) return std::unexpected(std::string("invalid padding"));
  if (pads != 0 && (data_len + pads) % 4 != 0) return std::unexpected(std::string("invalid padding"));

  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Leftover bits must be zero. For "QR==", the 12 bits give byte 'A' with 4 bits left, equal to
  // 1, so offset 1 is reported; "QQ==" leaves 0 and decodes to "A".
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    std::size_t last = data_len - 1;
    return std::unexpected(fmt::format("invalid last symbol {} at offset {}: its unused bits are not zero",
                                       describe_symbol(static_cast<unsigned char>(text[last])), last));
  }
  return out;
}

}  // namespace frim::base64
