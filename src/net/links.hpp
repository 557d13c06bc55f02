#pragma once
#include <expected>
#include <string>

namespace frim::net {

// Hands an http(s) address to the desktop's default handler without waiting for it.
std::expected<void, std::string> open_external_url(const std::string& url);

// The address a browser tab loads, as the address parser writes it, or the refusal
// ("Invalid URL: …", scheme). The tab's window itself is the commands' business.
std::expected<std::string, std::string> browser_tab_address(const std::string& url);

}  // namespace frim::net
