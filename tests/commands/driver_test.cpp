// The headless driver takes what the program takes: a request nested far deeper than any
// command reads is carried to the command, not copied level by level until the stack ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/process.hpp"

namespace {

using frim::Json;
namespace process = frim::process;

std::string deeply_nested_args(const std::string& path, int depth) {
  std::string args = "{\"path\": \"" + path + "\", \"deep\": ";
  args.append(static_cast<std::size_t>(depth), '[');
  args.append(static_cast<std::size_t>(depth), ']');
  return args + "}";
}

TEST(Driver, CarriesDeeplyNestedArguments) {
  const std::string args = deeply_nested_args("/", 50'000);
  struct Case {
    std::vector<std::string> argv;
    std::string input;
  };
  const Case cases[] = {
      {{FRIM_INVOKE, "list_directory", args}, ""},
      {{FRIM_INVOKE, "--stdin"}, R"({"id": 1, "cmd": "list_directory", "args": )" + args + "}\n"},
  };
  for (const auto& c : cases) {
    process::Options o;
    o.argv = c.argv;
    o.stdin_mode = c.input.empty() ? process::Stdin::Null : process::Stdin::Pipe;
    process::RunOptions ro;
    ro.stdin_data = c.input;
    ro.timeout = std::chrono::seconds(60);
    auto out = process::run(o, ro);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->status.signal) << c.argv[1] << " ended by signal " << *out->status.signal;
    EXPECT_EQ(out->status.code, 0) << c.argv[1] << ": " << out->err;
    ASSERT_FALSE(out->out.empty()) << c.argv[1];
    Json reply = Json::parse(out->out);
    const Json& list = c.input.empty() ? reply : reply["reply"];
    EXPECT_TRUE(list.is_array() && !list.empty()) << out->out.substr(0, 200);
  }
}

}  // namespace
