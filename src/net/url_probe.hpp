#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace frim::net {

struct UrlProbeResult {
  std::string url;
  bool reachable = false;
  std::uint16_t status_code = 0;
  std::string title;
  bool frame_blocked = false;
  std::uint64_t latency_ms = 0;
  std::optional<std::string> error;
};
Json to_json(const UrlProbeResult& r);

// The most of a page the title request reads, whether or not the server honours the range.
inline constexpr std::size_t kTitleBytes = 131072;

bool frame_blocked_by(std::string_view header_text);
// The status of the last "HTTP/" line of the header blocks; 200 when none reads.
std::uint16_t final_status(std::string_view header_text);
// The first <title> element's words joined by single spaces, at most 120 characters.
std::string extract_title(std::string_view page_bytes);

UrlProbeResult probe_url_metadata_blocking(std::string_view url);

}  // namespace frim::net
