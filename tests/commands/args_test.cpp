/*
 * Tests Args, the reader of a command's JSON payload. A table of cases, each a payload and one
 * read of key k, checks which kinds, nulls, absences and ranges are accepted, and that each
 * refusal names both the key and the command. Two further tests check that the first bad key read
 * decides the error and that accepted values come through unchanged.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "commands/args.hpp"

using frim::Json;
using frim::commands::ArgError;
using frim::commands::Args;

namespace {

// One table row: a label shown in failures, the JSON text, and the read to run on it.
struct Case {
  const char* name;
  const char* payload;
  std::function<void(const Args&)> read;
  // Empty: accepted. Otherwise a fragment of the refusal, which always names key and command.
  std::optional<std::string> refusal;
};

void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  Json payload = Json::parse(c.payload);
  // A payload that is not an object is handed over as a null pointer; the last case expects even
  // opt_string to refuse it, naming `k`.
  Args args("demo_command", payload.is_object() ? &payload : nullptr);
  if (!c.refusal) {
    EXPECT_NO_THROW(c.read(args));
    return;
  }
  // A refusal must come as ArgError; any other exception escapes the try and fails the test.
  try {
    c.read(args);
    ADD_FAILURE() << "accepted";
  } catch (const ArgError& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("`demo_command`"), std::string::npos) << text;
    EXPECT_NE(text.find(*c.refusal), std::string::npos) << text;
  }
}

}  // namespace

TEST(Args, KindsNullAbsentAndRanges) {
  auto str = [](const Args& a) { a.string("k"); };
  auto opt_str = [](const Args& a) { a.opt_string("k"); };
  auto opt_bool = [](const Args& a) { a.opt_bool("k"); };
  auto opt_uint = [](const Args& a) { a.opt_uint("k"); };
  auto headers = [](const Args& a) { a.headers("k"); };
  auto ports = [](const Args& a) { a.opt_ports("k"); };
  auto object = [](const Args& a) { a.object("k"); };
  // Null counts as absent for the opt_ readers but is refused by string, headers and object;
  // integers must be written as plain non-negative whole numbers up to 2^64-1, so 3.0 and 1e3 are
  // refused.
  const Case cases[] = {
      {"string present", R"({"k":"v"})", str, std::nullopt},
      {"string empty is a value", R"({"k":""})", str, std::nullopt},
      {"string absent", R"({})", str, "`k`"},
      {"string null", R"({"k":null})", str, "`k`"},
      {"string given a number", R"({"k":1})", str, "`k`"},
      {"string or null: absent", R"({})", opt_str, std::nullopt},
      {"string or null: null", R"({"k":null})", opt_str, std::nullopt},
      {"string or null: bool", R"({"k":true})", opt_str, "`k`"},
      {"bool or null: absent", R"({})", opt_bool, std::nullopt},
      {"bool or null: string", R"({"k":"true"})", opt_bool, "`k`"},
      {"integer: plain", R"({"k":40})", opt_uint, std::nullopt},
      {"integer: zero", R"({"k":0})", opt_uint, std::nullopt},
      {"integer: u64 max", R"({"k":18446744073709551615})", opt_uint, std::nullopt},
      {"integer: beyond u64", R"({"k":18446744073709551616})", opt_uint, "`k`"},
      {"integer: fraction 2.5", R"({"k":2.5})", opt_uint, "`k`"},
      {"integer: 3.0 is written with a fraction", R"({"k":3.0})", opt_uint, "`k`"},
      {"integer: negative", R"({"k":-1})", opt_uint, "`k`"},
      {"integer: exponent 1e3", R"({"k":1e3})", opt_uint, "`k`"},
      {"integer: string", R"({"k":"5"})", opt_uint, "`k`"},
      {"integer: null", R"({"k":null})", opt_uint, std::nullopt},
      {"headers: empty list", R"({"k":[]})", headers, std::nullopt},
      {"headers: pairs", R"({"k":[["a","b"],["c",""]]})", headers, std::nullopt},
      {"headers: null", R"({"k":null})", headers, "`k`"},
      {"headers: absent", R"({})", headers, "`k`"},
      {"headers: triple", R"({"k":[["a","b","c"]]})", headers, "`k`"},
      {"headers: number value", R"({"k":[["a",1]]})", headers, "`k`"},
      {"ports: null", R"({"k":null})", ports, std::nullopt},
      {"ports: bounds", R"({"k":[0,65535]})", ports, std::nullopt},
      {"ports: 70000", R"({"k":[80,70000]})", ports, "`k`"},
      {"ports: negative", R"({"k":[-1]})", ports, "`k`"},
      {"ports: fraction", R"({"k":[80.5]})", ports, "`k`"},
      {"target: object", R"({"k":{"host":"h"}})", object, std::nullopt},
      {"target: null", R"({"k":null})", object, "`k`"},
      {"target: string", R"({"k":"h"})", object, "`k`"},
      {"extra keys are ignored", R"({"k":"v","other":[1,2],"K":5})", str, std::nullopt},
      {"payload that is not an object", R"([1,2])", opt_str, "`k`"},
  };
  // Failures are recorded without stopping, and each carries its case's trace, so one bad row does
  // not hide the rest.
  for (const auto& c : cases) run_case(c);
}

// Reads stop at the first throw, so `a`, read first and absent, is reported even though `b` is
// also wrong.
TEST(Args, FirstBadKeyInReadingOrderDecides) {
  Json payload = Json::parse(R"({"b": 1})");
  Args args("demo_command", &payload);
  try {
    args.string("a");
    args.string("b");
    FAIL();
  } catch (const ArgError& e) {
    EXPECT_NE(std::string(e.what()).find("`a`"), std::string::npos);
  }
}

// Checks that accepted values arrive as given, and that an absent key reads as nullopt from
// opt_uint.
TEST(Args, ValuesComeThrough) {
  Json payload = Json::parse(R"({"s":"x","n":7,"h":[["A","1"]],"p":[1,65535],"b":true})");
  Args a("demo_command", &payload);
  EXPECT_EQ(a.string("s"), "x");
  EXPECT_EQ(a.opt_uint("n"), 7u);
  EXPECT_EQ(a.opt_uint("missing"), std::nullopt);
  EXPECT_TRUE(a.opt_bool("b"));
  auto h = a.headers("h");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].first, "A");
  EXPECT_EQ(h[0].second, "1");
  EXPECT_EQ(a.opt_ports("p"), (std::vector<std::uint16_t>{1, 65535}));
}
