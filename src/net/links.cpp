/*
 * Checks an address before it leaves the app: `open_external_url` does a prefix test and starts
 * `xdg-open` detached with all three standard streams inherited, while `browser_tab_address`
 * parses the address and passes back the parser's own `href` for http and https only.
 */
#include "net/links.hpp"

#include <fmt/format.h>

#include "net/web_address.hpp"
#include "util/process.hpp"
#include "util/text.hpp"

namespace frim::net {

std::expected<void, std::string> open_external_url(const std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return std::unexpected(std::string("Only http:// or https:// URLs can be opened externally"));
  process::Options opts;
  opts.argv = {"xdg-open", url};
  opts.stdin_mode = process::Stdin::Inherit;
  opts.stdout_mode = process::Sink::Inherit;
  opts.stderr_mode = process::Sink::Inherit;
  // Only a failure to start is reported; the handler's own outcome is never waited for.
  if (auto started = process::spawn_detached(opts); !started) return std::unexpected(text::os_error(started.error()));
  return {};
}

std::expected<std::string, std::string> browser_tab_address(const std::string& url) {
  auto parsed = parse_web_address(url);
  if (!parsed) return std::unexpected(fmt::format("Invalid URL: {}", parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return std::unexpected(std::string("Only http and https URLs are supported"));
  return std::move(parsed->href);
}

}  // namespace frim::net
