#pragma once
#include <expected>
#include <string>
#include <string_view>

// Standard-alphabet base64 (RFC 4648) with "=" padding.
namespace frim::base64 {

// One line, padded, no line breaks.
std::string encode(std::string_view bytes);

// Strict: the length must be a multiple of four, padding only at the end, the unused
// low bits of the last symbol zero. Fails with a description of the first fault.
std::expected<std::string, std::string> decode_strict(std::string_view text);

}  // namespace frim::base64
