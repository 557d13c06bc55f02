#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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

// Appends `text` as a JSON string, as write_json writes a string value. False, and
// nothing written, when it is not valid UTF-8.
bool write_json_string(std::string_view text, std::string& out);

// A value already serialised (compact, valid UTF-8, by write_json's rules), carried in a
// reply as it is: a reply of many thousand records made straight as text costs a
// fraction of a tree of them. Only write_json writes it as JSON: the library's own
// writer would take it for binary data.
Json serialised_json(std::string_view text);

}  // namespace frim
