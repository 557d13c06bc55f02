#include <gtest/gtest.h>

#include <string>

#include "util/text.hpp"

using namespace std::string_literals;
namespace text = frim::text;

TEST(Text, NulIsValidUtf8AndSurvivesRepair) {
  std::string with_nul = "a\0b\xc3\xa9"s;
  EXPECT_TRUE(text::is_valid_utf8(with_nul));
  EXPECT_EQ(text::lossy_utf8(with_nul), with_nul);
  // Invalid bytes around a NUL are replaced; the NUL stays.
  EXPECT_EQ(text::lossy_utf8("\xff\0\xfe"s), "\xef\xbf\xbd\0\xef\xbf\xbd"s);
  EXPECT_FALSE(text::is_valid_utf8("\xc3"));
}

TEST(Text, TrimCutsAndCase) {
  EXPECT_EQ(text::trim(" \t x y \n"), "x y");
  EXPECT_EQ(text::trim("\xc2\xa0x\xe3\x80\x80"), "x");  // NBSP and ideographic space
  EXPECT_EQ(text::first_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(text::first_chars("ab", 5), "ab");
  EXPECT_EQ(text::to_lower("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(text::os_error(2), "No such file or directory (os error 2)");
}
