#pragma once
#include <expected>
#include <string>

#include "commands/host.hpp"

namespace frim::net {

// Hands an http(s) address to the desktop's default handler without waiting for it.
std::expected<void, std::string> open_external_url(const std::string& url);

// Opens a "browser-…" window that loads the address itself; it gets no bridge.
std::expected<void, std::string> open_native_browser_tab(commands::Host& host, const std::string& title,
                                                         const std::string& url);

// The window a browser tab opens, or the refusal ("Invalid URL: …", scheme).
std::expected<commands::WindowSpec, std::string> browser_window_spec(const std::string& title, const std::string& url);

}  // namespace frim::net
