#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "util/json.hpp"

namespace frim {

// Serialises `value` compactly onto the end of `out`, byte for byte as
// value.dump(-1, ' ', false, Json::error_handler_t::replace) does, at a fraction of the
// cost for the text most replies hold: runs of plain text are copied whole instead of
// being looked at byte by byte. With `drain`, it is handed what was written whenever
// `out` holds at least `chunk` bytes (and empties it), so a large reply need not be held
// whole a second time.
void write_json(const Json& value, std::string& out, const std::function<void(std::string&)>& drain = {},
                std::size_t chunk = 1 << 16);

// The same, as a string of its own.
std::string json_text(const Json& value);

}  // namespace frim
