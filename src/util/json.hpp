#pragma once
#include <nlohmann/json.hpp>

namespace frim {
// Replies keep their fields in declaration order, so the ordered variant is used everywhere.
using Json = nlohmann::ordered_json;
}  // namespace frim
