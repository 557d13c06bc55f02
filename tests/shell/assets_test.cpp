/*
 * Checks how the embedded front-end's assets are looked up and loaded, and what app context the
 * shell builds. resolve_asset runs against a small sorted table of the test's own, which shows the
 * order in which candidate keys are tried and the fallback to /index.html. load_asset runs against
 * the real embedded entries, which must decompress to their recorded sizes, get a type from their
 * extension and stay sorted. The context test fixes the main window's geometry and flags, and
 * which window labels the capability admits.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/assets.hpp"
#include "shell/context.hpp"

using namespace frim::shell;

namespace {
// Sorted by key, as the generator writes it.
constexpr AssetEntry kTable[] = {
    {"/a b.css", "text/css", 0, 0, 0},           {"/assets/app.js", "text/javascript", 0, 0, 0},
    {"/docs.html", "text/html", 0, 0, 0},        {"/docs/index.html", "text/html", 0, 0, 0},
    {"/guide/index.html", "text/html", 0, 0, 0}, {"/index.html", "text/html", 0, 0, 0},
};
}  // namespace

// Candidates are tried in order until one exists. Anything not found, including a path whose
// escape cannot be decoded, ends on /index.html, so a non-null entry is expected for every case.
TEST(AssetLookup, OrderOfKeysTried) {
  struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},   // trailing "/" dropped
      {"/assets/%61pp.js", "/assets/app.js"},  // percent-decoded
      {"/a%20b.css", "/a b.css"},
      {"/docs", "/docs.html"},  // + ".html" before + "/index.html"
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/no/such/page", "/index.html"},  // the single-page fallback
      {"/assets/missing.js", "/index.html"},
      {"/%zz", "/index.html"},  // malformed escape kept as is
  };
  for (const auto& c : cases) {
    const AssetEntry* e = resolve_asset(kTable, c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_STREQ(e->key, c.key) << c.path;
  }
}

TEST(AssetLookup, EmbeddedFrontEndIsServedDecompressed) {
  // "/" resolves to /index.html, so the page must contain the root div.
  auto page = load_asset(asset_entries(), "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->mime, "text/html");
  EXPECT_NE(page->bytes.find("<div id=\"root\">"), std::string::npos);
  // Every embedded entry decompresses to its recorded size, with a type from its extension.
  for (const auto& e : asset_entries()) {
    auto a = load_asset(asset_entries(), e.key);
    ASSERT_TRUE(a) << e.key;
    EXPECT_EQ(a->bytes.size(), e.size) << e.key;
    std::string key = e.key;
    if (key.ends_with(".css")) {
      EXPECT_EQ(a->mime, "text/css");
    }
    if (key.ends_with(".js")) {
      EXPECT_EQ(a->mime, "text/javascript");
    }
    if (key.ends_with(".woff2")) {
      EXPECT_EQ(a->mime, "font/woff2");
    }
    if (key.ends_with(".svg")) {
      EXPECT_EQ(a->mime, "image/svg+xml");
    }
  }
  // Sorted, so binary search holds.
  auto all = asset_entries();
  // Strictly increasing keys also rule out duplicates, which the binary search needs.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(std::string(all[i - 1].key), std::string(all[i].key));
}

TEST(AppContext, MainWindowAndCapability) {
  Context c = build_context();
  EXPECT_EQ(c.info.name, "Frim");
  EXPECT_EQ(c.info.version, "1.15.0");
  EXPECT_EQ(c.info.identifier.size(), 16u);
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Frim");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 860);
  EXPECT_EQ(w.min_height, 560);
  EXPECT_TRUE(w.centered);
  EXPECT_FALSE(w.decorated);
  EXPECT_FALSE(w.focus_on_create);
  ASSERT_NE(c.icon_rgba, nullptr);
  // The capability admits "main" exactly, plus labels made of the "frim-" or "browser-" prefix and
  // a number. A bare prefix, a different case or a longer name is refused. is_app_window_label
  // accepts only the "frim-" form.
  for (const char* ok : {"main", "frim-1712", "browser-99"}) EXPECT_TRUE(c.capability.allows(ok)) << ok;
  for (const char* no : {"Main", "mainx", "frim", "other"}) EXPECT_FALSE(c.capability.allows(no)) << no;
  EXPECT_TRUE(is_app_window_label("frim-1"));
  EXPECT_FALSE(is_app_window_label("browser-1"));
}
