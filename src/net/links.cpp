#include "net/links.hpp"

#include <fmt/format.h>

#include "commands/bindings.hpp"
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
  if (auto started = process::spawn_detached(opts); !started) return std::unexpected(text::os_error(started.error()));
  return {};
}

std::expected<commands::WindowSpec, std::string> browser_window_spec(const std::string& title,
                                                                     const std::string& url) {
  auto parsed = parse_web_address(url);
  if (!parsed) return std::unexpected(fmt::format("Invalid URL: {}", parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return std::unexpected(std::string("Only http and https URLs are supported"));
  commands::WindowSpec spec;
  spec.label = commands::new_window_label("browser-");
  spec.title = title.empty() ? std::string("Frim Browser") : title;
  spec.app_window = false;
  spec.url = parsed->href;
  spec.width = 1100;
  spec.height = 760;
  return spec;
}

std::expected<void, std::string> open_native_browser_tab(commands::Host& host, const std::string& title,
                                                         const std::string& url) {
  auto spec = browser_window_spec(title, url);
  if (!spec) return std::unexpected(spec.error());
  return host.open_window(*spec);
}

}  // namespace frim::net
