#include <gtest/gtest.h>
#include <unistd.h>

#include "support.hpp"
#include "workspace/confine.hpp"

namespace frim::workspace {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(NormalizeLexical, FollowsTheTextOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/./b/../c", "/a/c"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"../a", "a"},
      {"a/../../b", "b"},
      {"//a//b/", "/a/b"},
      {"", ""},
      {".", ""},
      {"./a/.", "a"},
      {"/a/b/..", "/a"},
      {"a/..", ""},
      {"/", "/"},
      {"/a/missing/../b", "/a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_lexical(c.in).native(), c.out) << "input " << c.in;
}

TEST(PathIsInside, ComparesWholeComponents) {
  EXPECT_TRUE(path_is_inside("/ws", "/ws"));
  EXPECT_TRUE(path_is_inside("/ws/a.txt", "/ws"));
  EXPECT_FALSE(path_is_inside("/ws2/a.txt", "/ws"));
  EXPECT_FALSE(path_is_inside("/wsx", "/ws"));
  EXPECT_FALSE(path_is_inside("/", "/ws"));
  EXPECT_TRUE(path_is_inside("/anything", "/"));
}

// One workspace with every kind of neighbour a request can run into.
class Confine : public ::testing::Test {
 protected:
  void SetUp() override {
    ws = tmp / "ws";
    write_file(ws + "/file.txt", "x");
    write_file(ws + "/existing/keep", "");
    write_file(ws + "/src/a.ts", "");
    write_file(tmp / "outside.txt", "secret");
    write_file(tmp / "ws2/a.txt", "");
    link(tmp / "outside.txt", ws + "/link_out");
    link("file.txt", ws + "/link_in");
    link("nothere.txt", ws + "/dangling_in");
    link(tmp / "nothere_out.txt", ws + "/dangling_out");
    link("dangling_out", ws + "/dangling_chain");
    link("loop_b", ws + "/loop_a");
    link("loop_a", ws + "/loop_b");
    link(tmp.path(), ws + "/dirlink_out");
    link("../outside_dir/new", ws + "/dangling_rel_out");
    link(ws, tmp / "rootlink");
  }
  static void link(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
  }

  TempDir tmp;
  std::string ws;
};

TEST_F(Confine, ResolvesInsideOrRefuses) {
  const std::string escape_prefix = "Security error: path '";
  auto escapes = [&](const std::string& req) {
    return "Security error: path '" + req + "' escapes workspace root '" + ws + "'";
  };
  struct Case {
    std::string request;
    std::string expect;  // the resolved path, or the whole error text
    bool ok;
  };
  std::vector<Case> cases = {
      {".", ws, true},
      {"", ws, true},
      {ws, ws, true},
      {"file.txt", ws + "/file.txt", true},
      {"src/new.ts", ws + "/src/new.ts", true},
      {"newdir/sub/x.ts", ws + "/newdir/sub/x.ts", true},
      {"existing/../new.txt", ws + "/new.txt", true},
      {"../ws/file.txt", ws + "/file.txt", true},
      {ws + "/a.txt", ws + "/a.txt", true},
      {"link_in", ws + "/file.txt", true},
      {"dangling_in", ws + "/dangling_in", true},
      {"../outside.txt", escapes("../outside.txt"), false},
      {tmp / "outside.txt", escapes(tmp / "outside.txt"), false},
      {tmp / "ws2/a.txt", escapes(tmp / "ws2/a.txt"), false},
      {tmp / "ws2/new.txt", escapes(tmp / "ws2/new.txt"), false},
      {"../ws2/new.txt", escapes("../ws2/new.txt"), false},
      {"link_out", escapes("link_out"), false},
      {"dirlink_out/outside.txt", escapes("dirlink_out/outside.txt"), false},
      {"dirlink_out/newfile", escapes("dirlink_out/newfile"), false},
      // Dangling links are judged by where they point: writing would create the target.
      {"dangling_out", escapes("dangling_out"), false},
      {"dangling_chain", escapes("dangling_chain"), false},
      {"dangling_rel_out", escapes("dangling_rel_out"), false},
      {"loop_a", escapes("loop_a"), false},
      {"missing/../../x", "Security error: cannot resolve ancestor for path 'missing/../../x'", false},
  };
  for (const auto& c : cases) {
    auto r = confine_path_to_workspace(ws, c.request);
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << c.request << ": " << r.error();
      EXPECT_EQ(r->native(), c.expect) << c.request;
    } else {
      ASSERT_FALSE(r.has_value()) << c.request << " resolved to " << r->native();
      EXPECT_EQ(r.error(), c.expect) << c.request;
    }
  }
}

TEST_F(Confine, RootMustBeAnExistingDirectoryAsSent) {
  struct Case {
    std::string root;
  } cases[] = {{" " + ws + " "}, {""}, {"   "}, {ws + "/file.txt"}, {tmp / "missing"}};
  for (const auto& c : cases) {
    auto r = confine_path_to_workspace(c.root, "file.txt");
    ASSERT_FALSE(r.has_value()) << "root '" << c.root << "'";
    EXPECT_EQ(r.error(), "Invalid workspace root directory: " + c.root);
  }
}

TEST_F(Confine, RootThroughALinkResolvesUnderItsTarget) {
  auto r = confine_path_to_workspace(tmp / "rootlink", "file.txt");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->native(), ws + "/file.txt");
  auto missing = confine_path_to_workspace(tmp / "rootlink", "a/b.txt");
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_EQ(missing->native(), ws + "/a/b.txt");
  // The escape message names the canonical root, not the link.
  auto out = confine_path_to_workspace(tmp / "rootlink", "../outside.txt");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "Security error: path '../outside.txt' escapes workspace root '" + ws + "'");
}

}  // namespace
}  // namespace frim::workspace
