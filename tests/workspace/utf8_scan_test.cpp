#include <gtest/gtest.h>

#include <random>

#include "util/text.hpp"
#include "util/utf8_scan.hpp"

namespace frim::text {
namespace {

// Reads and search trust this scan to refuse what is not UTF-8; it must agree with the
// library validator everywhere, including across its 16-, 64- and 128-byte steps.
TEST(ScanUtf8, AgreesWithTheLibraryValidator) {
  const std::string bad[] = {
      "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\x80",
      "\xC3",     "\xE2\x82",     "\xFF",         "\xF0\x9F\x98"};
  const std::string good[] = {"\xC3\xA9",     "\xE2\x82\xAC",     "\xF0\x9F\x98\x80",
                              "\xEF\xBB\xBF", "\xF4\x8F\xBF\xBF", std::string(1, '\0')};
  for (std::size_t pad : {0u, 1u, 15u, 16u, 63u, 64u, 127u, 128u, 129u, 300u}) {
    std::string prefix(pad, 'a');
    for (const auto& b : bad) {
      auto s = prefix + b + "tail";
      EXPECT_FALSE(scan_utf8(s).valid) << pad;
      EXPECT_FALSE(scan_utf8(prefix + b).valid) << pad;
    }
    for (const auto& g : good) {
      auto s = prefix + g + std::string(pad, 'b');
      Utf8Scan r = scan_utf8(s);
      EXPECT_TRUE(r.valid) << pad;
      EXPECT_EQ(r.ascii, g.size() == 1) << pad;
    }
    EXPECT_EQ(ascii_prefix(prefix + "\xC3\xA9"), pad);
  }
  std::mt19937 rng(1);
  for (int i = 0; i < 3000; ++i) {
    std::string s(1 + rng() % 400, 'x');
    for (int k = rng() % 3; k > 0; --k) s[rng() % s.size()] = static_cast<char>(0x80 + rng() % 0x80);
    EXPECT_EQ(scan_utf8(s).valid, is_valid_utf8(s));
  }
}

}  // namespace
}  // namespace frim::text
