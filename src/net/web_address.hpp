#pragma once
#include <expected>
#include <string>
#include <string_view>

// The address check of browser windows, with the outcomes of the WHATWG URL standard:
// the same addresses are accepted, and a refusal carries one of the standard parser's
// descriptions ("empty host", "invalid international domain name", "invalid port
// number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "relative URL without a base").
namespace frim::net {

struct WebAddress {
  std::string scheme;  // lower-cased
  std::string href;    // the address as the window loads it
};

std::expected<WebAddress, std::string> parse_web_address(std::string_view input);

// The host parser of a special address: "domain to ASCII" (UTS #46 through ICU), the
// forbidden-character and IPv4 rules, bracketed IPv6; the host as it is serialised, or
// the error.
std::expected<std::string, std::string> parse_special_host(std::string_view host);

}  // namespace frim::net
