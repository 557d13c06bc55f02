#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace frim::workspace {

inline constexpr std::uint64_t kDefaultGrepResults = 40;
inline constexpr std::uint64_t kGrepFileLimit = 512'000;
inline constexpr std::size_t kGrepTextChars = 180;

struct GrepMatch {
  std::string file;
  std::uint64_t line = 0;
  std::string text;
};
Json to_json(const GrepMatch& m);
Json to_json(GrepMatch&& m);

// The reply to a search: its hits as to_json gives them, serialised straight to text
// (serialised_json) rather than made into a tree of many thousand records first.
Json grep_reply(std::vector<GrepMatch> matches);

std::expected<std::vector<GrepMatch>, std::string> grep_workspace_blocking(std::string_view folder,
                                                                           std::string_view pattern,
                                                                           std::optional<std::uint64_t> limit);

}  // namespace frim::workspace
