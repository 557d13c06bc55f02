// The one adapter from an area's answer to a command's reply.
#include "commands/reply.hpp"

#include <gtest/gtest.h>

namespace frim::reply_test {

// A record of an area, serialised by its own `to_json`.
struct Point {
  int x, y;
};
// Found by argument-dependent lookup in Point's namespace, which is how reply serialises a record
// it knows nothing about.
Json to_json(const Point& p) { return Json{{"x", p.x}, {"y", p.y}}; }

}  // namespace frim::reply_test

namespace frim::commands {
namespace {

using reply_test::Point;
using Answer = std::expected<std::vector<Point>, std::string>;

TEST(Reply, ValuesRecordsListsAndNothing) {
  // Both void and an empty optional become null. An optional holding "[]" stays the string "[]"
  // and is not parsed.
  EXPECT_EQ(reply(std::expected<void, std::string>{}).value(), Json(nullptr));
  EXPECT_EQ(reply(std::expected<std::optional<std::string>, std::string>{std::nullopt}).value(), Json(nullptr));
  EXPECT_EQ(reply(std::expected<std::optional<std::string>, std::string>{"[]"}).value(), Json("[]"));
  EXPECT_EQ(reply(true).value(), Json(true));
  EXPECT_EQ(reply(std::string("text")).value(), Json("text"));
  EXPECT_EQ(reply(Point{1, 2}).value().dump(), R"({"x":1,"y":2})");
  EXPECT_EQ(reply(Answer{{Point{1, 2}, Point{3, 4}}}).value().dump(), R"([{"x":1,"y":2},{"x":3,"y":4}])");
  // A default-constructed Answer holds an empty vector, which gives an empty array, not null.
  EXPECT_EQ(reply(Answer{}).value(), Json::array());
}

TEST(Reply, ErrorTextPassesThroughUnchanged) {
  auto failed = reply(Answer(std::unexpect, "Path is outside the workspace"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Path is outside the workspace");
  // The error text is not wrapped, not even when it is empty.
  EXPECT_EQ(reply(std::expected<void, std::string>(std::unexpect, "")).error(), "");
}

}  // namespace
}  // namespace frim::commands
