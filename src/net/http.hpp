#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/curl.hpp"
#include "util/json.hpp"

namespace frim::net {

// Reply of `http_get` and `llm_http_post`.
struct HttpJsonResponse {
  std::uint16_t status = 0;
  std::string body;
  std::optional<std::string> error;
};
Json to_json(const HttpJsonResponse& r);

inline constexpr const char* kOnlyHttpEndpoints = "Only http:// and https:// endpoints are permitted";

// Byte-exact, case-sensitive scheme prefix check; nothing else about the address.
std::expected<void, std::string> check_http_url(std::string_view url);

// A pair is refused when its name is blank, is not an HTTP token (which also keeps
// `curl` from reading a name starting with "@" as a file to load), or when name or value
// holds a line break or a NUL that would cut the argument short.
std::expected<void, std::string> validate_headers(const std::vector<Header>& headers);

// An unsigned 16-bit decimal: an optional "+", then digits only.
std::optional<std::uint16_t> parse_u16(std::string_view s);

enum class MissingMarker { EmptyError, FailedWithoutStatus };
// Splits `curl`'s output at the last status-marker line.
HttpJsonResponse parse_status_output(std::string_view out, std::string_view err, MissingMarker missing);

std::expected<HttpJsonResponse, std::string> http_get_blocking(const std::string& url,
                                                               const std::vector<Header>& headers);
// With `response_headers`, the response's header block is written there as well (the
// MCP probe needs the session a server hands out).
std::expected<HttpJsonResponse, std::string> llm_http_post_blocking(const std::string& url,
                                                                    const std::vector<Header>& headers,
                                                                    const std::string& body,
                                                                    std::string* response_headers = nullptr);

}  // namespace frim::net
