// The browser tab's address rules against the web-platform-tests URL data
// (urltestdata/urltestdata.json, licence in urltestdata/README.md): every absolute case
// reaches the WHATWG URL standard's outcome, and every address that parses is written as
// the data's href.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "net/links.hpp"
#include "net/web_address.hpp"
#include "net_support.hpp"

namespace frim::net_test {
namespace {

// Cases this build cannot agree with, by input, with the reason.
const std::map<std::string, std::string> kCannotAgree = {};

const std::set<std::string> kDescriptions = {
    "empty host",           "invalid international domain name", "invalid port number",         "invalid IPv4 address",
    "invalid IPv6 address", "invalid domain character",          "relative URL without a base",
};

struct Case {
  std::string input;
  bool failure = false;
  std::string scheme;  // without its colon
  std::string href;
};

std::vector<Case> absolute_cases() {
  std::ifstream f(fixture("urltestdata/urltestdata.json"));
  auto data = Json::parse(f);
  std::vector<Case> cases;
  for (const auto& item : data) {
    if (!item.is_object() || !item.at("base").is_null()) continue;
    Case c;
    c.input = item.at("input").get<std::string>();
    c.failure = item.value("failure", false);
    if (!c.failure) {
      auto protocol = item.at("protocol").get<std::string>();
      c.scheme = protocol.substr(0, protocol.size() - 1);
      c.href = item.at("href").get<std::string>();
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

// What the browser tab gets wrong about one case, or nothing when it agrees.
std::string disagreement(const Case& c) {
  auto tab = net::browser_tab_address(c.input);
  if (c.failure) {
    if (tab) return "parsed as " + *tab + ", the standard refuses it";
    const std::string prefix = "Invalid URL: ";
    if (!tab.error().starts_with(prefix) || !kDescriptions.contains(tab.error().substr(prefix.size())))
      return "refused with \"" + tab.error() + "\"";
    return {};
  }
  auto parsed = net::parse_web_address(c.input);
  if (!parsed) return "refused with \"" + parsed.error() + "\", the standard gives " + c.href;
  if (parsed->href != c.href) return "written " + parsed->href + ", the standard writes " + c.href;
  if (c.scheme == "http" || c.scheme == "https") {
    if (!tab) return "the tab refuses it with \"" + tab.error() + "\"";
    if (*tab != c.href) return "the tab loads " + *tab;
  } else if (tab || tab.error() != "Only http and https URLs are supported") {
    return "scheme " + c.scheme + " not refused as the tab should";
  }
  return {};
}

TEST(UrlTestData, AbsoluteCasesAgreeWithTheStandard) {
  auto cases = absolute_cases();
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    auto wrong = disagreement(c);
    auto listed = kCannotAgree.find(c.input);
    if (listed == kCannotAgree.end())
      EXPECT_EQ(wrong, "") << "input: " << ::testing::PrintToString(c.input);
    else
      EXPECT_NE(wrong, "") << "listed as unable to agree (" << listed->second
                           << ") yet agrees: " << ::testing::PrintToString(c.input);
  }
}

}  // namespace
}  // namespace frim::net_test
