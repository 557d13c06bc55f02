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
// options of its own), "--proto =http,https --proto-redir =http,https" (no other
// protocol, also where a redirect leads), then `options`, "-H @/dev/fd/3" when there are headers, "-g"
// (brackets and braces in the address are never globbed into several requests) and the
// address last. The headers themselves never go into the arguments, where every local
// user could read a provider's key in /proc; `HeaderFile` hands them over.
std::vector<std::string> curl_argv(std::initializer_list<std::string_view> options, const std::vector<Header>& headers,
                                   std::string_view url);

// The line for one pair. `curl` drops a header whose value is blank instead of
// sending it, unless it is written "Name;".
std::string header_arg(const Header& h);

// The headers, one line each, in a file that lives in memory only (never on a disk),
// for `curl` to read as its descriptor 3; see `process::Options::fd3`. Holds no file
// when there are no headers.
class HeaderFile {
 public:
  // Fails with the errno of creating or filling the file.
  static std::expected<HeaderFile, int> make(const std::vector<Header>& headers);
  HeaderFile(HeaderFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  HeaderFile& operator=(HeaderFile&&) = delete;
  HeaderFile(const HeaderFile&) = delete;
  ~HeaderFile();
  int fd() const { return fd_; }

 private:
  explicit HeaderFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Runs `curl` to its end with its output collected whole, up to `kBodyLimit` and the
// status line after it; more output than that ends `curl` at once and sets
// `out_over_limit`. With a body, standard input is a pipe fed as `curl` reads it
// while the output is drained, so a large body cannot dead-lock against a full output
// pipe. `argv` comes from `curl_argv` with the same `headers`. Fails with the errno of
// the start.
std::expected<process::Output, int> run_curl(std::vector<std::string> argv, const std::vector<Header>& headers,
                                             const std::string* body);

// The request body writer: writes `body` whole to `fd` (retrying interrupted writes,
// giving up silently on any other failure), closes `fd` so `curl` sees the end of its
// input, and ends. Runs as a runtime helper that owns `fd`; should it throw, `fd` is
// closed.
void start_body_writer(int fd, std::string body);

}  // namespace frim::net
