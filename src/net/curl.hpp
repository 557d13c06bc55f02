#pragma once
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/process.hpp"

// Every HTTP request of the program goes through the `curl` found on the PATH.
namespace frim::net {

using Header = std::pair<std::string, std::string>;

// Printed by `curl` after the body, on a line of its own, followed by the status code.
inline constexpr std::string_view kStatusMarker = "__HTTP_STATUS__:";
inline constexpr std::string_view kWriteOut = "\n__HTTP_STATUS__:%{http_code}";

// What a request keeps of a response body, far above any provider's reply; past it the
// request fails with `kBodyTooLarge` and `curl` is ended.
inline constexpr std::size_t kBodyLimit = std::size_t{64} << 20;
inline constexpr std::string_view kBodyTooLarge = "Response body exceeds the 64 MiB limit";

// The argument list of one `curl` run: "-q" first (no user configuration file may add
// options of its own), then `options`, one "-H" per header, "-g" (brackets and braces
// in the address are never globbed into several requests) and the address last.
std::vector<std::string> curl_argv(std::initializer_list<std::string_view> options,
                                   const std::vector<Header>& headers, std::string_view url);

// The "-H" argument for one pair. `curl` drops a header whose value is blank instead of
// sending it, unless it is written "Name;".
std::string header_arg(const Header& h);

// Runs `curl` to its end with its output collected whole, up to `kBodyLimit` and the
// status line after it; more output than that ends `curl` at once and sets
// `out_over_limit`. With a body, standard input is a pipe fed as `curl` reads it
// while the output is drained, so a large body cannot dead-lock against a full output
// pipe. Fails with the errno of the start.
std::expected<process::Output, int> run_curl(std::vector<std::string> argv, const std::string* body);

// The request body writer: writes `body` whole to `fd` (retrying interrupted writes,
// giving up silently on any other failure), closes `fd` so `curl` sees the end of its
// input, and ends. Runs as a runtime helper that owns `fd`; should it throw, `fd` is
// closed.
void start_body_writer(int fd, std::string body);

}  // namespace frim::net
