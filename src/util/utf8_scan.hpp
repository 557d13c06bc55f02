#pragma once
#include <cstddef>
#include <string_view>

namespace frim::text {

struct Utf8Scan {
  bool valid = false;
  bool ascii = false;  // every byte below 0x80 (implies valid)
};

// One pass over file contents: validity and whether the text is pure ASCII. Much faster
// than a byte-at-a-time validator on the mostly-ASCII text that source trees hold, which
// matters because search and reads validate every byte they hand out.
Utf8Scan scan_utf8(std::string_view bytes);

// Length of the leading run of ASCII bytes.
std::size_t ascii_prefix(std::string_view bytes);

}  // namespace frim::text
