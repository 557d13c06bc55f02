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
  EXPECT_FALSE(text::is_valid_utf8("\xC0\x80"));  // overlong
  // One U+FFFD for each maximal invalid subpart, not one per byte.
  EXPECT_EQ(text::lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");
  EXPECT_EQ(text::lossy_utf8("a\xF0\x9F\x98"
                             "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(text::lossy_utf8("a\xff"
                             "b"),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(Text, TrimCutsAndCase) {
  EXPECT_EQ(text::trim(" \t x y \n"), "x y");
  EXPECT_EQ(text::trim("\xc2\xa0x\xe3\x80\x80"), "x");  // NBSP and ideographic space
  EXPECT_EQ(text::trim("\xC2\x85 x y\r\n"), "x y");     // U+0085 is White_Space
  EXPECT_EQ(text::trim("\xE2\x80\x8B"
                       "x"),
            "\xE2\x80\x8B"
            "x");                              // U+200B is not
  EXPECT_EQ(text::trim("x \xff "), "x \xff");  // a stray byte is not blank
  EXPECT_EQ(text::first_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_EQ(text::first_chars("ab", 5), "ab");
  EXPECT_EQ(text::os_error(2), "No such file or directory (os error 2)");
}

TEST(Text, FullLowerCaseMapping) {
  struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"Hello WORLD", "hello world"},
      {"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},                                  // ÉTÉ
      {"\xC4\xB0", "i\xCC\x87"},                                                   // İ takes two characters
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},    // ΟΔΟΣ: final sigma
      {"\xCE\xA3", "\xCF\x83"},                                                    // a lone sigma is not final
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                                    // ΣΑ
      {"\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91", "\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1"},  // ΟΣ ΣΑ
      {"\xCE\x9F\xCE\xA3'", "\xCE\xBF\xCF\x82'"},                                  // a case-ignorable after
      {"Stra\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},
      {"\xE2\x84\xAA", "k"},     // KELVIN SIGN
      {"\xC7\x85", "\xC7\x86"},  // titlecase Dž
  };
  for (const auto& c : cases) EXPECT_EQ(text::to_lower(c.in), c.out) << c.in;
  EXPECT_EQ(text::to_lower(std::string("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(text::to_lower("A\xff"
                           "B"),
            "a\xff"
            "b");  // bytes that are not UTF-8 stay
}
