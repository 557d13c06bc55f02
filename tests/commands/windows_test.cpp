// The windows the commands ask the shell for: their names, their specs, and what the
// browser-tab command hands the shell or passes back from it.
#include "commands/windows.hpp"

#include <gmock/gmock.h>

#include <optional>
#include <vector>

#include "commands/table.hpp"

namespace frim::commands {
namespace {

TEST(WindowCommands, ThemeNamesAndLabels) {
  // Only the exact lowercase texts map to a theme; other case, padding, the empty string and
  // unknown names all fall back to FollowDesktop.
  EXPECT_EQ(theme_from_text("light"), Theme::Light);
  EXPECT_EQ(theme_from_text("dark"), Theme::Dark);
  for (const char* other : {"Dark", "system", "", "LIGHT", " dark"})
    EXPECT_EQ(theme_from_text(other), Theme::FollowDesktop) << other;
  auto label = new_window_label("frim-");
  ASSERT_TRUE(label.starts_with("frim-"));
  // The label's suffix after the five characters of "frim-" must parse as a number above
  // 1,600,000,000,000.
  EXPECT_GT(std::stoll(label.substr(5)), 1'600'000'000'000LL);
}

TEST(BrowserTab, WindowSpec) {
  auto spec = browser_window_spec("", "HTTPS://Example.com/page");
  ASSERT_TRUE(spec.has_value()) << spec.error();
  EXPECT_THAT(spec->label, ::testing::MatchesRegex("browser-[0-9]+"));
  EXPECT_EQ(spec->title, "Frim Browser");
  EXPECT_FALSE(spec->app_window);
  EXPECT_EQ(spec->url, "https://example.com/page");
  EXPECT_EQ(spec->width, 1100);
  EXPECT_EQ(spec->height, 760);
  // A title made only of spaces is not empty, so it is kept as given.
  EXPECT_EQ(browser_window_spec("   ", "http://localhost:5173")->title, "   ");

  EXPECT_EQ(browser_window_spec("t", "ftp://files.example/a").error(), "Only http and https URLs are supported");
  // "localhost:5173" parses with "localhost" as its scheme, so it is refused as a non-http scheme,
  // not as a relative URL.
  EXPECT_EQ(browser_window_spec("t", "localhost:5173").error(), "Only http and https URLs are supported");
  EXPECT_EQ(browser_window_spec("t", "example.com").error(), "Invalid URL: relative URL without a base");
  // 70000 is above the highest port, 65535.
  EXPECT_EQ(browser_window_spec("t", "http://a:70000").error(), "Invalid URL: invalid port number");
}

// A shell stand-in that records the windows asked for.
class RecordingHost final : public Host {
 public:
  void emit(const std::string&, const Json&) override {}
  WindowApi* window(const std::string&) override { return nullptr; }
  // Each spec is recorded before the refusal check, so opened counts attempts, not successes.
  Status open_window(const WindowSpec& spec) override {
    opened.push_back(spec);
    if (refuse) return std::unexpected(std::string("a window with label `x` already exists"));
    return {};
  }
  std::filesystem::path config_dir() const override { return "/nonexistent"; }
  std::vector<WindowSpec> opened;
  bool refuse = false;
};

// The row runs on the main thread, so it has answered when the call returns.
Result open_tab(Host& host, const std::string& title, const std::string& url) {
  std::optional<Result> got;
  invoke(host, "open_native_browser_tab", std::make_shared<Json>(Json{{"title", title}, {"url", url}}), "main",
         [&](Result r) { got = std::move(r); });
  // value() throws if the row has not replied by the time invoke returns.
  return got.value();
}

TEST(BrowserTab, OpensABridgelessWindowOrPassesTheShellError) {
  RecordingHost host;
  ASSERT_TRUE(open_tab(host, "Docs", "http://127.0.0.1:5173/docs").has_value());
  ASSERT_EQ(host.opened.size(), 1u);
  EXPECT_EQ(host.opened[0].title, "Docs");
  EXPECT_FALSE(host.opened[0].app_window);
  EXPECT_EQ(host.opened[0].url, "http://127.0.0.1:5173/docs");
  host.refuse = true;
  EXPECT_EQ(open_tab(host, "Docs", "http://127.0.0.1:5173/").error(), "a window with label `x` already exists");
  // An invalid URL is rejected before the host is asked, so it adds nothing to opened.
  EXPECT_EQ(open_tab(host, "x", "nope").error(), "Invalid URL: relative URL without a base");
  // One accepted spec plus one refused spec; the invalid-URL call never reached open_window.
  EXPECT_EQ(host.opened.size(), 2u);
}

TEST(WindowCommands, NewAppWindowSpec) {
  // Unlike a browser tab, this spec is an app window that loads the bundled page index.html.
  auto spec = new_app_window_spec();
  EXPECT_THAT(spec.label, ::testing::MatchesRegex("frim-[0-9]+"));
  EXPECT_TRUE(spec.app_window);
  EXPECT_EQ(spec.page, "index.html");
  EXPECT_EQ(spec.title, "Frim");
  EXPECT_EQ(spec.width, 1200);
  EXPECT_EQ(spec.min_width, 860);
  EXPECT_TRUE(spec.decorated);
}

}  // namespace
}  // namespace frim::commands
