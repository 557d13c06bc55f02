/*
 * Runs HTTP GET and POST requests through `curl` and turns its output into a status, a body and an
 * error. Each request adds a write-out line with the status code after the body. `checked_reply`
 * refuses output past the body limit, then `parse_status_output` splits the body at the last
 * marker and reads the code. A POST can also capture the response headers through a temporary
 * file, which is read and removed after `curl` ends.
 */
#include "net/http.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "util/text.hpp"

namespace frim::net {

Json to_json(const HttpJsonResponse& r) {
  Json j = Json::object();
  j["status"] = r.status;
  j["body"] = r.body;
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
  return j;
}

std::expected<void, std::string> check_http_url(std::string_view url) {
  if (url.starts_with("http://") || url.starts_with("https://")) return {};
  return std::unexpected(std::string(kOnlyHttpEndpoints));
}

namespace {
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
}  // namespace

std::expected<void, std::string> validate_headers(const std::vector<Header>& headers) {
  for (const auto& [name, value] : headers) {
    // The explicit length 3 keeps NUL in the set of forbidden value bytes; a plain literal would
    // stop at it.
    bool bad = text::trim(name).empty() || name.find_first_of("\r\n:") != std::string::npos ||
               value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    // Every name byte must be a token character, so "X Key" (with a space) or any non-ASCII name
    // is rejected.
    for (unsigned char c : name) bad = bad || !is_tchar(c);
    if (bad) return std::unexpected(fmt::format("Invalid HTTP header '{}'", name));
  }
  return {};
}

std::optional<std::uint16_t> parse_u16(std::string_view s) {
  // One leading '+' is accepted, so "+200" gives 200, while "" and "+" give nothing.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps `value` from overflowing: "65536" fails on its last digit,
    // and "00080" still gives 80.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

namespace {
// The reply of a finished `curl` run, or the refusal of a body over the limit.
std::expected<HttpJsonResponse, std::string> checked_reply(const process::Output& out, MissingMarker missing) {
  if (out.out_over_limit) return std::unexpected(std::string(kBodyTooLarge));
  // The output may pass the limit by the status line that follows the body, no more.
  if (out.out.size() > kBodyLimit) {
    // Oversized output passes only if the last marker begins within the limit, which means the
    // body itself fits and only the status line spills over.
    auto at = std::string_view(out.out).rfind(fmt::format("\n{}", kStatusMarker));
    if (at == std::string_view::npos || at > kBodyLimit) return std::unexpected(std::string(kBodyTooLarge));
  }
  return parse_status_output(out.out, out.err, missing);
}
}  // namespace

HttpJsonResponse parse_status_output(std::string_view out_bytes, std::string_view err_bytes, MissingMarker missing) {
  std::string out = text::lossy_utf8(out_bytes);
  std::string err(text::trim(text::lossy_utf8(err_bytes)));
  HttpJsonResponse r;
  std::string needle = fmt::format("\n{}", kStatusMarker);
  // Searching from the end finds the marker `curl` appends, even when the same text appears inside
  // the body.
  auto at = out.rfind(needle);
  if (at != std::string::npos) {
    // A code that is not a number from 0 to 65535 becomes 0.
    r.status = parse_u16(text::trim(std::string_view(out).substr(at + needle.size()))).value_or(0);
    out.resize(at);
    r.body = std::move(out);
    // When a status was found, stderr is reported only if it says something.
    if (!err.empty()) r.error = std::move(err);
    return r;
  }
  r.body = std::move(out);
  // With no marker, EmptyError passes stderr on as it is, possibly empty; the other mode
  // substitutes a fixed text when stderr is empty.
  if (missing == MissingMarker::EmptyError)
    r.error = std::move(err);
  else
    r.error = err.empty() ? std::string("HTTP request failed without status") : std::move(err);
  return r;
}

std::expected<HttpJsonResponse, std::string> http_get_blocking(const std::string& url,
                                                               const std::vector<Header>& headers) {
  auto argv = curl_argv({"-sS", "--max-time", "30", "-X", "GET", "-w", kWriteOut}, headers, url);
  auto out = run_curl(std::move(argv), headers, nullptr);
  if (!out) return std::unexpected(fmt::format("Failed to launch curl: {}", text::os_error(out.error())));
  return checked_reply(*out, MissingMarker::EmptyError);
}

std::expected<HttpJsonResponse, std::string> llm_http_post_blocking(const std::string& url,
                                                                    const std::vector<Header>& headers,
                                                                    const std::string& body,
                                                                    std::string* response_headers) {
  auto argv =
      curl_argv({"-sS", "--max-time", "120", "-X", "POST", "-w", kWriteOut, "--data-binary", "@-"}, headers, url);
  std::string header_file;
  if (response_headers) {
    // `mkstemp` only reserves a unique name; `curl` reopens the file by name through "-D", so the
    // descriptor is closed at once.
    char tmpl[] = "/tmp/frim-headers-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd < 0) return std::unexpected(fmt::format("Failed to launch curl: {}", text::os_error(errno)));
    ::close(fd);
    header_file = tmpl;
    // Position 2 places "-D file" right after "curl -q", ahead of the protocol options.
    argv.insert(argv.begin() + 2, {"-D", header_file});
  }
  auto out = run_curl(std::move(argv), headers, &body);
  if (response_headers) {
    // The file is read and unlinked even when `curl` failed to start, so no temporary file is left
    // behind.
    std::ifstream in(header_file, std::ios::binary);
    response_headers->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ::unlink(header_file.c_str());
  }
  if (!out) return std::unexpected(fmt::format("Failed to launch curl: {}", text::os_error(out.error())));
  return checked_reply(*out, MissingMarker::FailedWithoutStatus);
}

}  // namespace frim::net
