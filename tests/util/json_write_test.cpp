// The reply writer against the library's own compact writing, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json_write.hpp"

namespace frim {
namespace {

// The reference output: compact with no indent, non-ASCII left unescaped, and invalid UTF-8
// replaced instead of throwing.
std::string library(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonWrite, WritesEveryValueAsTheLibraryDoes) {
  std::string controls;
  // Covers every byte below 0x20 and then DEL, each of which must come out exactly as the library
  // writes it.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  controls += "\x7f";
  // The invalid UTF-8 forms test the replacement rule. The long line exceeds any small buffer, and
  // the remaining cases cover every non-string kind, keys included.
  const std::vector<std::pair<const char*, Json>> cases = {
      {"plain", "plain text"},
      {"empty", ""},
      {"quotes and backslashes", R"(say "hi" \ C:\path\n \u0041)"},
      {"every control character", controls},
      {"UTF-8 of every length", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBB\xBF"},
      {"a lone continuation byte",
       "ab\x80"
       "cd"},
      {"a cut-off sequence", "ab\xE2\x82"},
      {"a cut-off sequence then text", "\xE2\x82x\xF0\x9F\x98"},
      {"overlong and surrogate forms", "\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xFF\xFE"},
      {"a long line", std::string(70'000, 'x') + "\"" + std::string(70'000, '\xC3') + "\n"},
      {"a NUL inside", std::string("a\0b", 3)},
      {"integers", Json::array({0, -1, 42, INT64_MIN, INT64_MAX, UINT64_MAX, 1'000'000'000})},
      {"floats", Json::array({0.0, -0.0, 1.5, 1e300, 3.141592653589793, 1e-7, 2.0})},
      {"flags and null", Json::array({true, false, nullptr})},
      {"empty containers", Json::array({Json::object(), Json::array(), Json::array({Json::object()})})},
      {"keys to escape", Json::object({{"a\"b", 1}, {"tab\there", 2}, {"\xC3\xA9", 3}, {"bad\xFF", 4}, {"", 5}})},
      {"a search reply", Json::array({{{"file", "src/a b.ts"}, {"line", 12}, {"text", "\tconst s = \"x\\y\";\r"}},
                                      {{"file", "\xCE\xBF/\xFF.txt"}, {"line", 1}, {"text", "\x01\x1f"}}})},
      {"nested", Json::object({{"ok", true}, {"value", {{"list", {1, {{"deep", {nullptr, "x"}}}}}}}})},
      {"binary", Json::binary({1, 2, 3}, 7)},
  };
  for (const auto& [name, value] : cases) {
    // The one-shot writer must match the reference byte for byte; the case name is printed on
    // failure.
    EXPECT_EQ(json_text(value), library(value)) << name;
    // Handed out in small pieces, the same bytes.
    std::string out, drained;
    // Run with a threshold of 16 so the drain callback fires many times, often in the middle of an
    // escape or a multi-byte sequence.
    write_json(
        value, out,
        [&](std::string& piece) {
          drained += piece;
          // Clearing the piece hands the buffer back empty, as a real drain would.
          piece.clear();
        },
        16);
    // Drained bytes come first, then whatever remained in `out` after the last drain.
    EXPECT_EQ(drained + out, library(value)) << name;
  }
}

}  // namespace
}  // namespace frim
