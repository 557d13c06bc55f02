// What the bridge admits before any window is involved: the app's origin, the token and
// the page's internals object that carries them.
#include <gmock/gmock.h>

#include "shell/bridge.hpp"
#include "shell/navigation.hpp"

namespace frim::shell {
namespace {

// The scheme matches case-sensitively, and the host must be exactly "localhost", followed by the
// end or a path. A port, a longer host, another scheme, an empty string and null are all refused.
TEST(AppOrigin, OnlyTheOriginItselfAndPathsBelowIt) {
  struct Case {
    const char* uri;
    bool ours;
  } cases[] = {
      {"frimapp://localhost", true},
      {"frimapp://localhost/", true},
      {"frimapp://localhost/index.html?x=1#y", true},
      {"frimapp://localhost.example.com/", false},
      {"frimapp://localhost:8080/", false},
      {"frimapp://localhostx", false},
      {"frimapp://other/", false},
      {"http://localhost/", false},
      {"FRIMAPP://localhost/", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_origin_uri(c.uri), c.ours) << (c.uri ? c.uri : "(null)");
}

// Each call returns 32 lowercase hex characters, and two calls differ. The internals script
// carries the token and the base URL with both template placeholders filled in.
TEST(BridgeToken, FreshEachTimeAndOnlyInTheInternalsScript) {
  std::string token = new_bridge_token();
  EXPECT_THAT(token, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_NE(new_bridge_token(), token);

  std::string script = internals_script(token);
  EXPECT_THAT(script, ::testing::HasSubstr("const TOKEN = \"" + token + "\";"));
  EXPECT_THAT(script, ::testing::HasSubstr("const BASE = \"frimapp://localhost/__frim/\";"));
  EXPECT_THAT(script, ::testing::Not(::testing::HasSubstr("@TOKEN@")));
  EXPECT_THAT(script, ::testing::Not(::testing::HasSubstr("@ORIGIN@")));
}

}  // namespace
}  // namespace frim::shell
