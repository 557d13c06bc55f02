#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace frim::net {

struct McpProbeResult {
  bool connected = false;
  std::uint64_t tools_count = 0;
  std::vector<std::string> tool_names;
  std::optional<std::string> server_name;
  std::string message;
};
Json to_json(const McpProbeResult& r);

// The three messages of the handshake, compact, keys in ascending order.
std::string mcp_initialize_request();
std::string mcp_initialized_notification();
std::string mcp_tools_request();

// The JSON answer in an HTTP body: the whole body, or the first "data:" line that parses.
std::optional<Json> extract_mcp_json_payload(std::string_view body);
// The text `name`s of `result.tools`, in order.
std::vector<std::string> parse_tools_from_value(const Json& value);

// The program's standard error goes to the null device, and everything it started is
// ended after the probe (what left its process group too), so a launcher such as `npx`
// leaves no server behind.
McpProbeResult probe_mcp_stdio(std::string_view command);
McpProbeResult probe_mcp_http(std::string_view endpoint);
McpProbeResult mcp_probe_server_blocking(std::string_view transport, std::string_view command);

}  // namespace frim::net
